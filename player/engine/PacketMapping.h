#pragma once
// Packets of a live input opened again after a drop, put onto the streams its decoders were
// opened for: the stream of the same type and codec, its time base, and timestamps that go on
// from where the old connection stopped, so that decoders and a running recording see one
// timeline. Extradata that changed comes with the first packet as new-extradata side data.
#include <cstdint>
#include <string>
#include <vector>

#include "player/engine/FFBasePlay.h"

namespace ziv {

inline constexpr const char *StreamCodecChangedText =
    "connection to %s back with a %s stream of codec %s instead of %s: it cannot be played on";
inline constexpr const char *StreamMissingText =
    "connection to %s back without its %s stream: it cannot be played on";

// The latest end (timestamp plus duration, in microseconds) of the packets read so far.
class TTimelineEnd {
public:
  void Note(const AVPacket *pkt, AVRational timeBase);
  bool Known() const { return end_ != AV_NOPTS_VALUE; }
  int64_t Microseconds() const { return end_; }

private:
  int64_t end_ = AV_NOPTS_VALUE;
};

class TPacketMapping {
public:
  // Maps the streams of `played` named by `playedIndexes` (-1: none) onto streams of `fresh`,
  // which reads only those from now on, continuing after `end`. False with the reason in
  // `failure` when a played stream has no stream of its type and codec in `fresh`.
  bool Build(const AVFormatContext *played, const int (&playedIndexes)[3], AVFormatContext *fresh,
             const TTimelineEnd &end, const std::string &inputName, std::string &failure);
  // Rewrites a packet of `fresh` for the played streams; false for one of no played stream.
  bool Map(AVPacket *pkt);

private:
  struct TEntry {
    int PlayedIndex = -1;
    AVRational FreshTimeBase{0, 1}, PlayedTimeBase{0, 1};
    std::vector<uint8_t> NewExtradata; // owed to the stream's next packet
  };
  void SetOffset(int64_t freshStart);
  std::vector<TEntry> entries_;
  int64_t continueAt_ = AV_NOPTS_VALUE; // microseconds of the played timeline
  int64_t offset_ = AV_NOPTS_VALUE;     // added to the fresh timeline, in microseconds
};

} // namespace ziv
