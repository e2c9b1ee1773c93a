#pragma once
// What the viewer remembers between runs (QSettings, in the user's configuration folder:
// $XDG_CONFIG_HOME/Ovelta/Lumacap.conf): the devices last chosen, each device's mode, the log
// level, the window's place and size, the monitor's sound, the desktop portal's token of
// the screen last shared, and the network addresses last played.
#include <QSettings>
#include <QStringList>
#include <memory>

namespace ziv {

std::unique_ptr<QSettings> OpenViewerSettings();

namespace SettingKey {
inline constexpr const char *VideoDevice = "devices/video";
inline constexpr const char *AudioDevice = "devices/audio";
inline constexpr const char *PlayVideo = "devices/playVideo";
inline constexpr const char *PlayAudio = "devices/playAudio";
// Followed by "/" and the device's entry ("video=NAME"): its capture options.
inline constexpr const char *Modes = "modes";
inline constexpr const char *LogLevel = "log/level";
inline constexpr const char *Geometry = "window/geometry";
inline constexpr const char *Mute = "sound/mute";
inline constexpr const char *Volume = "sound/volume";
// A microphone played on this machine's speakers starts muted unless this is off.
inline constexpr const char *MuteMicrophones = "sound/muteMicrophones";
// The desktop portal's restore token: with it the portal shares the same screen or window
// again without its dialog. Each screen cast hands out the next one.
inline constexpr const char *ScreenCastToken = "screencast/restoreToken";
// The network addresses last played, newest first.
inline constexpr const char *RecentAddresses = "network/recent";
} // namespace SettingKey

// The recent addresses keep this many.
inline constexpr int RecentAddressLimit = 10;

// The list with `address` put first: once, and the oldest left out beyond the limit.
QStringList WithRecentAddress(const QStringList &recent, const QString &address);
// The addresses remembered, newest first (a list edited by hand by its blanks and repeats).
QStringList RecentAddresses(QSettings &settings);
// Puts the address first in the remembered list.
void RememberAddress(QSettings &settings, const QString &address);

// Stores the process's restore token when it is not the one stored already.
void KeepScreenCastToken(QSettings &settings);

} // namespace ziv
