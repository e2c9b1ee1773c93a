#pragma once
// Subtitle files: the one a host names (SubtitleFile), or those beside a local input with its
// name (name.srt, name.ass, name.ssa, name.LANG.srt...). Each is read whole at the open with
// the media libraries (any subtitle format they know: SubRip, ASS/SSA, WebVTT) into its text
// events, shown through libass as a subtitle stream listed after the input's own.
#include <cstdint>
#include <string>
#include <vector>

#include "player/video/AssTrack.h"

namespace ziv {

inline constexpr const char *SubtitleFileFailedText = "Subtitle file %s cannot be read: %s";
inline constexpr const char *SubtitleFileNotShownText =
    "Subtitle file %s is not shown: libass is not loaded";
// Why a file cannot be read, beside the media libraries' own texts.
inline constexpr const char *NoSuchFileText = "no such file";
inline constexpr const char *NotRegularFileText = "not a regular file";
inline constexpr const char *FileTooLargeText = "too large for a subtitle file";
inline constexpr const char *NoSubtitleStreamText = "no subtitle stream in it";
inline constexpr const char *NotTextSubtitlesText = "its subtitles are pictures, not text";
inline constexpr const char *NoSubtitleDecoderText = "no decoder for its subtitles";

// A subtitle file is text: anything larger is something else.
inline constexpr int64_t MaxSubtitleFileBytes = 64 * 1024 * 1024;

struct TSubtitleFileContent {
  std::string Codec;    // the codec's name ("subrip", "ass", "webvtt")
  std::string Language; // the file's own tag, "" when none
  // The decoder's script header (styles, script size) and every event, on the file's clock.
  std::vector<uint8_t> Header;
  std::vector<TSubtitleEvent> Events;
};

// Reads a subtitle file whole. "" on success, else why it cannot be read.
std::string ReadSubtitleFile(const std::string &path, TSubtitleFileContent &content);

struct TSubtitleFileName {
  std::string Path;
  std::string Language; // from the name (name.LANG.srt), "" when it has none
};
// The subtitle files beside a local input (a path or a file: address), those without a
// language first (.srt, .ass, .ssa), then by language; none for other inputs.
std::vector<TSubtitleFileName> SubtitleFilesBeside(const std::string &input);

} // namespace ziv
