// The packets kept for a recording's start, from the key picture the video decoder works from.
#include "player/engine/PacketPreroll.h"

#include "player/engine/PlaySession.h"

#include <algorithm>

namespace ziv {

namespace {

bool PlaysPictures(const TPlaySession &s) {
  const AVStream *video = s.VideoSt;
  return s.VideoStream >= 0 && video && !(video->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

// The content of the oldest picture still queued for the decoder; null when none is.
const uint8_t *OldestQueuedPicture(TPlaySession &s) {
  const uint8_t *oldest = nullptr;
  PacketQueueVisit(s.VideoPackets, [&](const AVPacket *packet) {
    if (!oldest && packet->data) oldest = packet->data;
  });
  return oldest;
}

// How many pictures' packets the video decoder may have taken ahead of the oldest picture it
// has yet to give: one per frame thread, and those held back for reordering.
long PicturesInsideDecoder(TPlaySession &s) {
  long inside = s.VideoSt.load()->codecpar->video_delay;
  if (const AVCodecContext *decoder = s.VideoDecoder.CodecContext.get())
    if (decoder->active_thread_type & FF_THREAD_FRAME) inside += decoder->thread_count;
  return inside;
}

} // namespace

void TPacketPreroll::Clear() {
  entries_.clear();
  bytes_ = 0;
}

void TPacketPreroll::Keep(const AVPacket *packet, TPlaySession &s) {
  if (!PlaysPictures(s)) {
    if (!entries_.empty()) Clear();
    return;
  }
  // A seek flushed the queues: what came before it is no start for anything.
  int serial = s.VideoPackets.Serial;
  if (serial != serial_) {
    Clear();
    serial_ = serial;
  }
  // Read here, on the thread that may change the stream's parameters as it reads.
  inside_ = PicturesInsideDecoder(s);
  bool key = packet->stream_index == s.VideoStream && (packet->flags & AV_PKT_FLAG_KEY);
  // Nothing before the first key picture can start a recording.
  if (entries_.empty() && !key) return;
  if (bytes_ + packet->size > MaxPrerollBytes) {
    Clear();
    if (!key) return;
  }
  TAVPacketPtr copy(av_packet_alloc());
  if (!copy || av_packet_ref(copy.get(), packet) < 0) {
    Clear();
    return;
  }
  bytes_ += packet->size;
  entries_.push_back({std::move(copy), packet->stream_index == s.VideoStream, key});
  if (!key) return;
  long start = StartOfPicture(s, true);
  for (long i = 0; i < start; ++i) {
    bytes_ -= entries_.front().Packet->size;
    entries_.pop_front();
  }
}

long TPacketPreroll::StartOfPicture(TPlaySession &s, bool newestUnqueued) const {
  if (entries_.empty()) return -1;
  // The oldest picture the decoder has not taken yet: the queue's first, or (with none
  // queued) whatever comes next.
  long next = -1;
  long searched = long(entries_.size()) - (newestUnqueued ? 1 : 0);
  if (const uint8_t *oldest = OldestQueuedPicture(s)) {
    for (long i = 0; i < searched && next < 0; ++i)
      if (entries_[size_t(i)].Packet->data == oldest) next = i;
    if (next < 0) return -1; // older than anything kept
  } else {
    next = searched;
  }
  next = std::min(next, long(entries_.size()) - 1);
  for (long inside = inside_; inside > 0 && next > 0;)
    if (entries_[size_t(--next)].Video) --inside;
  // The oldest picture the decoder holds is decoded from the newest key picture before it (or
  // is one itself).
  for (long i = next; i >= 0; --i)
    if (entries_[size_t(i)].Key) return i;
  return -1;
}

std::vector<TAVPacketPtr> TPacketPreroll::Packets(TPlaySession &s) const {
  std::vector<TAVPacketPtr> packets;
  if (!PlaysPictures(s) || serial_ != s.VideoPackets.Serial) return packets;
  long start = StartOfPicture(s, false);
  if (start < 0) return packets;
  for (size_t i = size_t(start); i < entries_.size(); ++i) {
    TAVPacketPtr copy(av_packet_alloc());
    if (!copy || av_packet_ref(copy.get(), entries_[i].Packet.get()) < 0) return {};
    packets.push_back(std::move(copy));
  }
  return packets;
}

} // namespace ziv
