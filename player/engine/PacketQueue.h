#pragma once
// The queue of demuxed packets between the demux thread and one decoder. Every flush and every
// start begins a new serial; packets carry the serial they were put with, so a consumer can
// tell packets from before a seek from those after it.
#include <atomic>
#include <cstdint>
#include <functional>

#include "player/engine/EngineHandles.h"

namespace ziv {

class TFFBasePlayer;

struct TPacketEntry {
  AVPacket *Packet;
  int Serial;
};

// What one entry adds to ByteSize besides its packet's data.
inline constexpr int PacketEntryOverhead = 8;

// The counters are changed only under Mutex; they are atomic because the demux thread, the
// decoders and the video refresh also read them without it.
struct TPacketQueue {
  TAVFifoPtr PacketList; // TPacketEntry records, grown by one entry whenever full
  std::atomic<int> PacketCount;
  std::atomic<int> ByteSize;
  std::atomic<int64_t> Duration;
  std::atomic<int> AbortRequest;
  std::atomic<int> Serial;
  TSDLMutexPtr Mutex;
  TSDLCondPtr Cond;
  std::atomic<int> Drained;

  TPacketQueue() = default;
  TPacketQueue(const TPacketQueue &) = delete;
  TPacketQueue &operator=(const TPacketQueue &) = delete;
  ~TPacketQueue();
};

// 0, or -12 when the FIFO, mutex or condition cannot be created. The queue starts aborted.
int PacketQueueInit(TPacketQueue &q, TFFBasePlayer *player);
// Takes the packet's contents over (pkt is left empty); 0, or -1 when aborted or out of memory.
int PacketQueuePut(TPacketQueue &q, AVPacket *pkt);
// An empty packet for the stream: tells its decoder to drain.
int PacketQueuePutNullPacket(TPacketQueue &q, AVPacket *pkt, int streamIndex);
// 1 with a packet (and its serial), 0 when empty and not blocking, -1 when aborted. A packet
// still held in pkt is released first.
int PacketQueueGet(TPacketQueue &q, AVPacket *pkt, bool block, int *serial);
void PacketQueueFlush(TPacketQueue &q);
// Drops the oldest packets until the queue spans at most `keep` (in the time base of its
// packets' timestamps) and, with `fromKeyFrame`, starts with a key frame (it may end empty).
// The number of packets dropped.
int PacketQueueTrim(TPacketQueue &q, int64_t keep, bool fromKeyFrame);
// Shows each queued packet, oldest first, under the queue's lock (the packets stay queued).
void PacketQueueVisit(TPacketQueue &q, const std::function<void(const AVPacket *)> &visit);
void PacketQueueAbort(TPacketQueue &q);
void PacketQueueStart(TPacketQueue &q);
// Flush, then free the FIFO, mutex and condition. Safe on a queue that was never set up.
void PacketQueueDestroy(TPacketQueue &q);

} // namespace ziv
