/*
 * Passes demuxed packets between threads through an AVFifo that stores bare packet pointers. Puts,
 * gets, trims and flushes run under one mutex and adjust the counters together with the FIFO, so
 * the two agree whenever the lock is free. A queue has to be initialised and then started before
 * puts and gets succeed; an abort makes both fail until the next start.
 */
#include "player/engine/PacketQueue.h"

#include "player/engine/FFBasePlay.h"

namespace ziv {

TPacketQueue::~TPacketQueue() { PacketQueueDestroy(*this); }

int PacketQueueInit(TPacketQueue &q, TFFBasePlayer *player) {
  q.PacketList.reset(av_fifo_alloc2(1, sizeof(TPacketEntry), 0));
  if (!q.PacketList) return AVERROR(ENOMEM);
  q.Mutex.reset(SDL_CreateMutex());
  if (!q.Mutex) {
    ReportSDLFailure(player, CreateMutexFailedText);
    return AVERROR(ENOMEM);
  }
  q.Cond.reset(SDL_CreateCond());
  if (!q.Cond) {
    ReportSDLFailure(player, CreateCondFailedText);
    return AVERROR(ENOMEM);
  }
  q.AbortRequest = 1;
  return 0;
}

namespace {

// Caller holds the mutex.
int PutLocked(TPacketQueue &q, AVPacket *pkt) {
  if (q.AbortRequest) return -1;
  AVFifo *fifo = q.PacketList.get();
  // The FIFO grows one entry at a time, so it never holds more room than the longest
  // backlog the queue has seen.
  if (av_fifo_can_write(fifo) < 1 && av_fifo_grow2(fifo, 1) < 0) return -1;
  // Stamped under the lock, so a flush falls either before or after this entry and its serial is
  // never ambiguous.
  TPacketEntry entry{pkt, q.Serial};
  if (av_fifo_write(fifo, &entry, 1) < 0) return -1;
  q.PacketCount += 1;
  // An empty packet still counts 8 bytes, one of 1000 bytes counts 1008. Whatever removes an entry
  // must subtract the same sum.
  q.ByteSize += pkt->size + PacketEntryOverhead;
  q.Duration += pkt->duration;
  q.Drained = 0;
  SDL_CondSignal(q.Cond.get());
  return 0;
}

} // namespace

// The contents move into a freshly allocated packet before the lock is taken. On failure they are
// released, so the caller has nothing to free either way.
int PacketQueuePut(TPacketQueue &q, AVPacket *pkt) {
  TAVPacketPtr owned(av_packet_alloc());
  if (!owned) {
    av_packet_unref(pkt);
    return -1;
  }
  av_packet_move_ref(owned.get(), pkt);
  int ret;
  {
    TSDLMutexGuard guard(q.Mutex.get());
    ret = PutLocked(q, owned.get());
  }
  if (ret >= 0) owned.release(); // the queue's entry owns it now
  return ret;
}

int PacketQueuePutNullPacket(TPacketQueue &q, AVPacket *pkt, int streamIndex) {
  // Only the index is set here, so pkt must come in blank; leftover data would be queued as an
  // ordinary packet.
  pkt->stream_index = streamIndex;
  return PacketQueuePut(q, pkt);
}

int PacketQueueGet(TPacketQueue &q, AVPacket *pkt, bool block, int *serial) {
  TSDLMutexGuard guard(q.Mutex.get());
  for (;;) {
    // Tested before the FIFO and again after each wake-up: once aborted, packets still queued are
    // not handed out.
    if (q.AbortRequest) return -1;
    TPacketEntry entry;
    if (av_fifo_read(q.PacketList.get(), &entry, 1) >= 0) {
      TAVPacketPtr owned(entry.Packet);
      q.PacketCount -= 1;
      // Has to precede the move, which resets the size and duration of the source packet.
      q.ByteSize -= owned->size + PacketEntryOverhead;
      q.Duration -= owned->duration;
      // Whatever the caller's packet still held would be lost under the move.
      av_packet_unref(pkt);
      av_packet_move_ref(pkt, owned.get());
      if (serial) *serial = entry.Serial;
      return 1;
    }
    if (!block) return 0;
    SDL_CondWait(q.Cond.get(), q.Mutex.get());
  }
}

void PacketQueueVisit(TPacketQueue &q, const std::function<void(const AVPacket *)> &visit) {
  if (!q.Mutex) return;
  TSDLMutexGuard guard(q.Mutex.get());
  size_t count = av_fifo_can_read(q.PacketList.get());
  for (size_t i = 0; i < count; ++i) {
    TPacketEntry entry;
    if (av_fifo_peek(q.PacketList.get(), &entry, 1, i) < 0) break;
    // The pointer is good only during the call; afterwards a reader may take the packet and free
    // it.
    visit(entry.Packet);
  }
}

void PacketQueueFlush(TPacketQueue &q) {
  TSDLMutexGuard guard(q.Mutex.get());
  TPacketEntry entry;
  while (av_fifo_read(q.PacketList.get(), &entry, 1) >= 0) av_packet_free(&entry.Packet);
  q.PacketCount = 0;
  q.ByteSize = 0;
  q.Duration = 0;
  q.Serial += 1;
}

namespace {
int64_t Timestamp(const AVPacket *pkt) { return pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts; }
} // namespace

int PacketQueueTrim(TPacketQueue &q, int64_t keep, bool fromKeyFrame) {
  TSDLMutexGuard guard(q.Mutex.get());
  AVFifo *fifo = q.PacketList.get();
  size_t count = av_fifo_can_read(fifo);
  if (count == 0) return 0;
  TPacketEntry newest;
  // Drops come from the front, so the end stays fixed. With timestamps 0, 40, 80, 120 and keep 50,
  // 0 and 40 go (spans 120 and 80) and 80 stays (span 40), unless a key frame is required and it
  // is none.
  av_fifo_peek(fifo, &newest, 1, count - 1);
  int64_t end = Timestamp(newest.Packet);
  int dropped = 0;
  for (TPacketEntry front; av_fifo_peek(fifo, &front, 1, 0) >= 0;) {
    int64_t start = Timestamp(front.Packet);
    // Without timestamps the summed durations tell the span.
    bool tooLong = start != AV_NOPTS_VALUE && end != AV_NOPTS_VALUE ? end - start > keep : q.Duration > keep;
    bool notKey = fromKeyFrame && !(front.Packet->flags & AV_PKT_FLAG_KEY);
    if (!tooLong && !notKey) break;
    av_fifo_drain2(fifo, 1);
    q.PacketCount -= 1;
    q.ByteSize -= front.Packet->size + PacketEntryOverhead;
    q.Duration -= front.Packet->duration;
    av_packet_free(&front.Packet);
    ++dropped;
  }
  return dropped;
}

void PacketQueueAbort(TPacketQueue &q) {
  TSDLMutexGuard guard(q.Mutex.get());
  // Set under the mutex, so a reader cannot miss the signal between its check and its wait.
  q.AbortRequest = 1;
  SDL_CondSignal(q.Cond.get());
}

void PacketQueueStart(TPacketQueue &q) {
  TSDLMutexGuard guard(q.Mutex.get());
  q.AbortRequest = 0;
  q.Serial += 1;
}

void PacketQueueDestroy(TPacketQueue &q) {
  // Freeing the FIFO would not free the packets its entries point to, and the flush needs the
  // mutex, so it comes first.
  if (q.Mutex && q.PacketList) PacketQueueFlush(q);
  q.PacketList.reset();
  q.Mutex.reset();
  q.Cond.reset();
}

} // namespace ziv
