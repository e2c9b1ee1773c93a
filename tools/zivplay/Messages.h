#pragma once
// The short texts over the picture that tell what a key did, as mpv shows them.
#include <cstdint>
#include <string>
#include <vector>

#include "player/engine/StreamChoice.h"
#include "player/video/PlayerStats.h"

namespace ziv {

inline constexpr const char *PausedText = "Pause";
inline constexpr const char *PlayingText = "Play";
inline constexpr const char *MutedText = "Mute";
inline constexpr const char *UnmutedText = "Sound on";
inline constexpr const char *FrameStepText = "Step";
inline constexpr const char *FullscreenText = "Fullscreen";
inline constexpr const char *WindowedText = "Window";
inline constexpr const char *NoFullscreenText = "No fullscreen: the window is the host's";
inline constexpr const char *NoChapterText = "No chapters";

// "0:47", "1:02:03": a position in microseconds as players show it; "--:--" when unknown.
std::string TimeText(int64_t microseconds);
// "0:47 / 2:00" (the position alone when the length is unknown).
std::string PositionText(int64_t position, int64_t duration);
std::string VolumeText(int percent);
std::string SpeedText(double speed);
// "Audio 2/2 (eng) 'Title'", "Subtitles none", "Video: no other track".
std::string TrackText(AVMediaType kind, const std::vector<TStreamEntry> &ofKind, int index);
std::string NoOtherTrackText(AVMediaType kind);
// "Chapter 2/5 'Title'".
std::string ChapterText(size_t number, size_t count, const std::string &title);
// The figures of the playback (the i key).
std::string FiguresText(const TPlayerStatsSnapshot &figures, int64_t position, int64_t duration);

} // namespace ziv
