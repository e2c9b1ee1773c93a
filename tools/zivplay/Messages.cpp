/*
 * Builds the short texts shown over the picture from plain values, keeping no state between calls.
 * Times all pass through one formatter, which the position text and the playback figures reuse.
 * Track texts share one naming of the media kinds, so a track and the lack of another one read
 * alike.
 */
#include "Messages.h"

#include <cinttypes>
#include <cstdio>

#include "binding/MyUtils.h"

namespace ziv {

namespace {

const char *const UnknownTimeText = "--:--";

const char *KindName(AVMediaType kind) {
  switch (kind) {
  case AVMEDIA_TYPE_AUDIO:
    return "Audio";
  case AVMEDIA_TYPE_VIDEO:
    return "Video";
  case AVMEDIA_TYPE_SUBTITLE:
    return "Subtitles";
  default:
    return "Track";
  }
}

} // namespace

std::string TimeText(int64_t microseconds) {
  if (microseconds < 0) return UnknownTimeText;
  int64_t seconds = microseconds / 1000000;
  // Fractions of a second are cut off, not rounded: 3723900000 gives 3723 seconds, so h = 1, m =
  // 62 % 60 = 2, s = 3 and the text "1:02:03".
  int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (h > 0) return StrPrintf("%" PRId64 ":%02" PRId64 ":%02" PRId64, h, m, s);
  return StrPrintf("%" PRId64 ":%02" PRId64, m, s);
}

std::string PositionText(int64_t position, int64_t duration) {
  if (duration <= 0) return TimeText(position);
  return TimeText(position) + " / " + TimeText(duration);
}

std::string VolumeText(int percent) { return StrPrintf("Volume %d%%", percent); }

std::string SpeedText(double speed) { return StrPrintf("Speed %.2fx", speed); }

std::string TrackText(AVMediaType kind, const std::vector<TStreamEntry> &ofKind, int index) {
  for (size_t i = 0; i < ofKind.size(); ++i) {
    const TStreamEntry &e = ofKind[i];
    // The index is the stream's own, not its place in the list: with streams 1 and 3 listed, index
    // 3 reads "2/2".
    if (e.Index != index) continue;
    std::string text = StrPrintf("%s %zu/%zu", KindName(kind), i + 1, ofKind.size());
    if (!e.Language.empty()) text += " (" + e.Language + ")";
    if (!e.Title.empty()) text += " '" + e.Title + "'";
    if (e.External) text += " [file]";
    return text;
  }
  // Reached when no entry has the index, an empty list included.
  return std::string(KindName(kind)) + " none";
}

std::string NoOtherTrackText(AVMediaType kind) {
  return std::string(KindName(kind)) + ": no other track";
}

std::string ChapterText(size_t number, size_t count, const std::string &title) {
  std::string text = StrPrintf("Chapter %zu/%zu", number, count);
  if (!title.empty()) text += " '" + title + "'";
  return text;
}

std::string FiguresText(const TPlayerStatsSnapshot &f, int64_t position, int64_t duration) {
  return StrPrintf("%s  shown %" PRId64 ", dropped %" PRId64 " early and %" PRId64 " late",
                   PositionText(position, duration).c_str(), f.FramesShown, f.FramesDroppedEarly,
                   f.FramesDroppedLate);
}

} // namespace ziv
