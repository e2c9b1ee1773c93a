#pragma once
// The packets a recording started now would begin with. The view's picture is decoded from
// the key picture before it on: a copied picture stream must start there too, and by the
// time a host starts a recording (even from OnFileOpen) the video decoder may have taken that
// key picture out of its queue, while the next one can be seconds away. The demux thread
// keeps a reference to each packet of the played streams from the key picture of the oldest
// picture the decoder may still hold (its frame threads and reordering take packets ahead of
// the pictures they give), and drops the older ones at each new key picture.
#include <cstdint>
#include <deque>
#include <vector>

#include "player/engine/EngineHandles.h"

namespace ziv {

struct TPlaySession;

// Kept at most: past this the packets are let go until the next key picture (a stream whose
// key pictures are far apart at a high rate).
inline constexpr int64_t MaxPrerollBytes = 64 * 1024 * 1024;

class TPacketPreroll {
public:
  // On the demux thread, under the player's tap lock: a packet of a played stream, before it
  // is queued.
  void Keep(const AVPacket *packet, TPlaySession &s);
  // Under the tap lock: the packets from the key picture the video decoder works from on, in
  // the order they were read; none when that picture is not kept (no video stream, the start
  // of a stream without a key picture yet, or a preroll that outgrew its bound).
  std::vector<TAVPacketPtr> Packets(TPlaySession &s) const;

private:
  struct TEntry {
    TAVPacketPtr Packet;
    bool Video = false, Key = false;
  };
  // Where the key picture the decoder works from lies in entries_ (`newestUnqueued`: the
  // newest entry is on its way to the queue); -1 when it is not there.
  long StartOfPicture(TPlaySession &s, bool newestUnqueued) const;
  void Clear();

  std::deque<TEntry> entries_;
  int serial_ = -1;
  int64_t bytes_ = 0;
  long inside_ = 0; // pictures the video decoder may hold (PicturesInsideDecoder)
};

} // namespace ziv
