/*
 * Turns decoded subtitles into timed dialogue lines and hands them to libass. AppendSubtitleEvents
 * collects the lines with times in milliseconds, and AddEventsToTrack passes them to a track, such
 * as NewTrackWithHeader makes. The deleters let unique_ptr free libass's objects.
 */
#include "player/video/AssTrack.h"

#include <climits>
#include <vector>

#include "binding/AssStubs.h"

namespace ziv {

void TAssLibraryDeleter::operator()(ASS_Library *library) const { ass_library_done(library); }
void TAssRendererDeleter::operator()(ASS_Renderer *renderer) const { ass_renderer_done(renderer); }
void TAssTrackDeleter::operator()(ASS_Track *track) const { ass_free_track(track); }

void AppendSubtitleEvents(const AVSubtitle &sub, std::vector<TSubtitleEvent> &events) {
  // AVSubtitle keeps pts in microseconds (AV_TIME_BASE) but the display times in milliseconds,
  // hence the division.
  int64_t base = sub.pts != AV_NOPTS_VALUE ? sub.pts / 1000 : 0;
  // The decoders leave the end at 0 when the packet told no duration.
  bool endTold = sub.end_display_time > sub.start_display_time && sub.end_display_time != UINT32_MAX;
  // A start of 500 and an end of 2500 give 2000 ms; an end of 0 or UINT32_MAX gives UntoldEventMs.
  // The cast widens before the subtraction.
  int64_t duration = endTold ? int64_t(sub.end_display_time) - sub.start_display_time : UntoldEventMs;
  for (unsigned i = 0; i < sub.num_rects; ++i) {
    const AVSubtitleRect *r = sub.rects[i];
    if (r->type != SUBTITLE_ASS || !r->ass || !*r->ass) continue;
    events.push_back({r->ass, base + sub.start_display_time, duration});
  }
}

void AddEventsToTrack(ASS_Track *track, std::vector<TSubtitleEvent> &events) {
  for (TSubtitleEvent &e : events)
    ass_process_chunk(track, e.Text.data(), int(e.Text.size()), e.StartMs, e.DurationMs);
}

TAssTrackPtr NewTrackWithHeader(ASS_Library *library, const uint8_t *header, int headerSize) {
  TAssTrackPtr track(ass_new_track(library));
  if (!track) return track;
  if (header && headerSize > 0) {
    // libass reads the header in place and may change it: a copy of the codec's.
    std::vector<char> copy(header, header + headerSize);
    ass_process_codec_private(track.get(), copy.data(), int(copy.size()));
  }
  return track;
}

} // namespace ziv
