#pragma once
// libass's objects owned through the entry table, and text subtitle events as the media
// libraries' decoders hand them over: each AVSubtitle rectangle of type SUBTITLE_ASS holds one
// dialogue line in the form of Matroska's blocks ("ReadOrder,Layer,Style,Name,MarginL,MarginR,
// MarginV,Effect,Text"), which is what ass_process_chunk takes, with its time beside it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "binding/AVCodecStubs.h"

// libass's own types, by the names of its header: the header itself is needed only where
// libass is called, so that hosts of the player build without it.
typedef struct ass_library ASS_Library;
typedef struct ass_renderer ASS_Renderer;
typedef struct ass_track ASS_Track;
typedef struct ass_image ASS_Image;

namespace ziv {

struct TAssLibraryDeleter {
  void operator()(ASS_Library *library) const;
};
struct TAssRendererDeleter {
  void operator()(ASS_Renderer *renderer) const;
};
struct TAssTrackDeleter {
  void operator()(ASS_Track *track) const;
};
using TAssLibraryPtr = std::unique_ptr<ASS_Library, TAssLibraryDeleter>;
using TAssRendererPtr = std::unique_ptr<ASS_Renderer, TAssRendererDeleter>;
using TAssTrackPtr = std::unique_ptr<ASS_Track, TAssTrackDeleter>;

// A decoded subtitle freed on every way out.
class TDecodedSubtitle {
public:
  TDecodedSubtitle() = default;
  ~TDecodedSubtitle() { Clear(); }
  TDecodedSubtitle(const TDecodedSubtitle &) = delete;
  TDecodedSubtitle &operator=(const TDecodedSubtitle &) = delete;
  AVSubtitle *Get() { return &sub_; }
  const AVSubtitle &operator*() const { return sub_; }
  void Clear() {
    if (sub_.num_rects || sub_.rects) avsubtitle_free(&sub_);
    sub_ = AVSubtitle{};
  }

private:
  AVSubtitle sub_{};
};

// How long an event shows whose end the input does not tell (a SubRip line without its end
// time, a stream that carries no durations): until a later line covers it, as a rule.
inline constexpr int64_t UntoldEventMs = 5000;

struct TSubtitleEvent {
  std::string Text;         // the dialogue line as ass_process_chunk takes it
  int64_t StartMs = 0;      // on the subtitle's own clock (the stream's timestamps)
  int64_t DurationMs = 0;
};

// The dialogue lines of a decoded subtitle, with their times.
void AppendSubtitleEvents(const AVSubtitle &sub, std::vector<TSubtitleEvent> &events);
// Hands events to a track (libass copies them).
void AddEventsToTrack(ASS_Track *track, std::vector<TSubtitleEvent> &events);
// A track with the codec's script header (its styles and script size); empty when libass
// cannot make one.
TAssTrackPtr NewTrackWithHeader(ASS_Library *library, const uint8_t *header, int headerSize);

} // namespace ziv
