#pragma once
// What a host lists and picks among while an input plays: its audio, video and subtitle
// streams (a subtitle file beside the input or named by the host counts as more subtitle
// streams) and its chapters.
#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/avutil.h>
}

namespace ziv {

struct TStreamEntry {
  // The stream's index in the input; a subtitle file's streams follow the input's own.
  int Index = -1;
  AVMediaType Kind = AVMEDIA_TYPE_UNKNOWN;
  // 1 for the first stream of its kind, 2 for the second... (as players number tracks).
  int Number = 0;
  // The decoder's name ("h264", "aac", "subrip"), the language and title tags ("" when none).
  std::string Codec, Language, Title;
  bool Default = false;  // marked as the default of its kind
  bool External = false; // from a subtitle file, not from the input
  bool Playing = false;  // the one of its kind being played now
};

struct TChapterEntry {
  // Microseconds from the start of the input, as positions are.
  int64_t Start = 0, End = 0;
  std::string Title;
};

} // namespace ziv
