#pragma once
// The numeric settings of the player. Hosts assign them like plain fields (player.SyncType =
// syncExternal), engine threads read them where they apply. Every assignment passes the
// setting's rule first: a value that means nothing to the setting is refused (the text goes
// to the log at error level with the player as sender and becomes its LastErrorMessage, and
// the old value stays); a setting with a bounded scale (the volume) takes a value beyond it
// at the nearest bound, with a warning line. So no engine thread ever sees a value it cannot
// work with, however the host came by it.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

namespace ziv {

class TFFBasePlayer;

// "%s: %s is not a valid value (%s)." with the setting's name, the value and what it takes.
inline constexpr const char *SettingRefusedText = "%s: %s is not a valid value (%s).";
// "%s: %s is out of range (%s); %s is used." with the name, the value, the range, the bound.
inline constexpr const char *SettingClampedText = "%s: %s is out of range (%s); %s is used.";

// Playback speed and pitch factors that SoundTouch and the sample-count arithmetic of the
// audio path handle: up to two octaves and four times either way.
inline constexpr double MinPlaybackSpeed = 0.25;
inline constexpr double MaxPlaybackSpeed = 4.0;
inline constexpr float MinAudioPitch = 0.25f;
inline constexpr float MaxAudioPitch = 4.0f;
// More filter threads than any machine has cores would only cost memory and start-up time.
inline constexpr int MaxFilterThreads = 256;
// X11 window sides are 16-bit and signed in the protocol's requests.
inline constexpr int MaxScreenSide = 32767;

// A speed or factor as the audio path may use it: non-numbers count as 1 (unchanged), the
// rest is held within [lowest, highest]. The rules keep settings in range; this keeps the
// arithmetic safe for a value that came from elsewhere (a clock, a session field).
inline double UsableFactor(double value, double lowest, double highest) {
  if (!std::isfinite(value)) return 1.0;
  return value < lowest ? lowest : value > highest ? highest : value;
}
inline double UsableSpeed(double speed) {
  return UsableFactor(speed, MinPlaybackSpeed, MaxPlaybackSpeed);
}
inline float UsablePitch(float pitch) {
  return float(UsableFactor(pitch, MinAudioPitch, MaxAudioPitch));
}

template <typename T> struct TSettingRule {
  const char *Name;
  T Min, Max;
  // What the values mean, for the refusal text; nullptr: "from Min to Max".
  const char *Allowed = nullptr;
  // A value beyond [Min, Max] is taken at the nearest bound instead of refused.
  bool Clamp = false;
  // One more value outside [Min, Max] that stands for "not set".
  bool HasUnset = false;
  T Unset{};
};

// Texts of the rules (not templates, so the formatting lives in one place).
std::string SettingValueText(double value);
std::string SettingValueText(int64_t value);
// "from Min to Max" in the user's number format; withUnset adds "or AV_NOPTS_VALUE for none".
std::string SettingRangeText(double lowest, double highest, bool withUnset = false);
std::string SettingRangeText(int64_t lowest, int64_t highest, bool withUnset = false);
void RefuseSetting(TFFBasePlayer &player, const char *name, const std::string &value,
                   const std::string &allowed);
void ReportSettingClamped(TFFBasePlayer &player, const char *name, const std::string &value,
                          const std::string &range, const std::string &used);

template <typename T> class TCheckedSetting {
  static_assert(std::is_arithmetic_v<T>);
  // Integers are shown as 64-bit, floats as double.
  using TText = std::conditional_t<std::is_floating_point_v<T>, double, int64_t>;

public:
  TCheckedSetting(TFFBasePlayer &owner, const TSettingRule<T> &rule, T initial)
      : owner_(owner), rule_(rule), value_(initial) {}
  TCheckedSetting(const TCheckedSetting &) = delete;
  TCheckedSetting &operator=(const TCheckedSetting &) = delete;

  TCheckedSetting &operator=(T value) {
    Set(value);
    return *this;
  }
  // False when the value was refused (and reported); a clamped value counts as taken.
  bool Set(T value) {
    bool number = !std::is_floating_point_v<T> || std::isfinite(double(value));
    if (number && rule_.HasUnset && value == rule_.Unset) {
      value_ = value;
      return true;
    }
    if (number && value >= rule_.Min && value <= rule_.Max) {
      value_ = value;
      return true;
    }
    std::string text = SettingValueText(TText(value));
    if (number && rule_.Clamp) {
      T used = value < rule_.Min ? rule_.Min : rule_.Max;
      ReportSettingClamped(owner_, rule_.Name, text, RangeText(), SettingValueText(TText(used)));
      value_ = used;
      return true;
    }
    RefuseSetting(owner_, rule_.Name, text, rule_.Allowed ? std::string(rule_.Allowed) : RangeText());
    return false;
  }
  T load() const { return value_.load(); }
  operator T() const { return value_.load(); }
  const TSettingRule<T> &Rule() const { return rule_; }

private:
  std::string RangeText() const {
    return SettingRangeText(TText(rule_.Min), TText(rule_.Max), rule_.HasUnset);
  }
  TFFBasePlayer &owner_;
  const TSettingRule<T> &rule_;
  std::atomic<T> value_;
};

// The rules of the player's settings: each names the setting and the values it takes.
// Times are microseconds; a start position plus a play duration must still be a time.
inline constexpr int64_t MaxSettingTime = std::numeric_limits<int64_t>::max() / 2;
inline constexpr int64_t NotSetTime = std::numeric_limits<int64_t>::min(); // AV_NOPTS_VALUE
inline constexpr TSettingRule<int> AudioVolumeRule{"AudioVolume", 0, 128, nullptr, true};
inline constexpr TSettingRule<int> SyncTypeRule{"SyncType", 0, 2,
                                                "0 audio, 1 video or 2 external clock"};
inline constexpr TSettingRule<double> PlaybackSpeedRule{"PlaybackSpeed", MinPlaybackSpeed,
                                                        MaxPlaybackSpeed};
inline constexpr TSettingRule<float> AudioPitchRule{"AudioPitch", MinAudioPitch, MaxAudioPitch};
inline constexpr TSettingRule<int> EndActionRule{
    "EndAction", 0, 5,
    "0 nothing, 1 stop, 2 restart, 3 pause, 4 pause and restart or 5 report the end"};
inline constexpr TSettingRule<int> ShowModeRule{
    "ShowMode", 0, 4, "0 chosen at open, 1 pictures, 2 waves, 3 spectrum or 4 nothing"};
inline constexpr TSettingRule<int> LowResRule{"LowRes", 0, std::numeric_limits<int>::max()};
inline constexpr TSettingRule<int> DecoderReorderPtsRule{
    "DecoderReorderPts", -1, 1, "-1 best effort, 0 decoding timestamps or 1 as decoded"};
inline constexpr TSettingRule<int> FrameDropRule{
    "FrameDrop", -1, 1, "-1 when the master clock is not the video clock, 0 never or 1 always"};
inline constexpr TSettingRule<int> SeekByBytesRule{
    "SeekByBytes", -1, 1, "-1 decided per input, 0 by time or 1 by bytes"};
inline constexpr TSettingRule<int> InfiniteBufferRule{
    "InfiniteBuffer", -1, 1, "-1 decided per input, 0 bounded or 1 unbounded queues"};
// A live network input is lost after this long without a packet: from a tenth of a second to
// ten minutes, in milliseconds.
inline constexpr TSettingRule<int> StallTimeoutRule{"StallTimeout", 100, 600000};
inline constexpr TSettingRule<int> FilterThreadsRule{"FilterThreads", 0, MaxFilterThreads};
inline constexpr TSettingRule<int64_t> PositionIntervalRule{
    "PositionInterval", 0, std::numeric_limits<int64_t>::max()};
inline constexpr TSettingRule<int64_t> PlayDurationRule{"PlayDuration", 0, MaxSettingTime,
                                                        nullptr, false, true, NotSetTime};
inline constexpr TSettingRule<int64_t> StartPositionRule{"StartPosition", 0, MaxSettingTime,
                                                         nullptr, false, true, NotSetTime};
// Sound shifted against the picture, microseconds: up to ten minutes either way (later is
// positive).
inline constexpr int64_t MaxAudioDelay = 600000000;
inline constexpr TSettingRule<int64_t> AudioDelayRule{"AudioDelay", -MaxAudioDelay, MaxAudioDelay};
inline constexpr TSettingRule<int> LoopCountRule{
    "LoopCount", 0, std::numeric_limits<int>::max(), "0 for ever, or how many times to play"};
inline constexpr TSettingRule<int> ScreenWidthRule{"ScreenWidth", 0, MaxScreenSide};
inline constexpr TSettingRule<int> ScreenHeightRule{"ScreenHeight", 0, MaxScreenSide};

} // namespace ziv
