/*
 * Passes decoded items from one producer to one consumer through a ring of reused slots. The
 * producer gets a free slot from FrameQueuePeekWritable, fills it in place and hands it over with
 * FrameQueuePush; the consumer reads through the peek functions and moves on with FrameQueueNext.
 * Size counts the filled slots, a kept one included, and changes under Mutex. Both waits also end
 * on an abort of the packet queue, but a sleeper notices that only once FrameQueueSignal wakes it.
 */
#include "player/engine/FrameQueue.h"

#include <algorithm>

#include "player/engine/FFBasePlay.h"

namespace ziv {

namespace {

void ReleaseSlot(TFrameSlot &slot) {
  std::lock_guard guard(slot.SlotLock);
  slot.Uploaded = 0;
  // Slots past MaxSize never got a frame, yet destruction goes over the whole array.
  if (slot.Frame) av_frame_unref(slot.Frame.get());
  avsubtitle_free(&slot.Sub);
}

} // namespace

TFrameQueue::~TFrameQueue() { FrameQueueDestroy(*this); }

int FrameQueueInit(TFrameQueue &f, TPacketQueue *pktq, int maxSize, int keepLast,
                   TFFBasePlayer *player) {
  if (maxSize < 1) return AVERROR(EINVAL);
  f.Mutex.reset(SDL_CreateMutex());
  if (!f.Mutex) {
    ReportSDLFailure(player, CreateMutexFailedText);
    return AVERROR(ENOMEM);
  }
  f.Cond.reset(SDL_CreateCond());
  if (!f.Cond) {
    ReportSDLFailure(player, CreateCondFailedText);
    return AVERROR(ENOMEM);
  }
  f.PacketQueue = pktq;
  f.MaxSize = std::min(maxSize, FrameQueueCapacity);
  f.KeepLast = keepLast ? 1 : 0;
  for (int i = 0; i < f.MaxSize; ++i) {
    f.Slots[i].Frame.reset(av_frame_alloc());
    if (!f.Slots[i].Frame) return AVERROR(ENOMEM);
  }
  return 0;
}

void FrameQueueDestroy(TFrameQueue &f) {
  if (!f.Mutex) return; // never set up: nothing was allocated
  for (TFrameSlot &slot : f.Slots) {
    ReleaseSlot(slot);
    slot.Frame.reset();
  }
  f.LastUploadedSlot = nullptr;
  f.Mutex.reset();
  f.Cond.reset();
}

void FrameQueueSignal(TFrameQueue &f) {
  TSDLMutexGuard guard(f.Mutex.get());
  SDL_CondSignal(f.Cond.get());
}

TFrameSlot *FrameQueuePeek(TFrameQueue &f) {
  // Skips the kept item: with ReadIndex 2, HeadShown 1 and MaxSize 3 this is slot 0.
  return &f.Slots[(f.ReadIndex + f.HeadShown) % f.MaxSize];
}

TFrameSlot *FrameQueuePeekNext(TFrameQueue &f) {
  return &f.Slots[(f.ReadIndex + f.HeadShown + 1) % f.MaxSize];
}

TFrameSlot *FrameQueuePeekLast(TFrameQueue &f) { return &f.Slots[f.ReadIndex]; }

TFrameSlot *FrameQueuePeekWritable(TFrameQueue &f) {
  {
    TSDLMutexGuard guard(f.Mutex.get());
    while (f.Size >= f.MaxSize && !f.PacketQueue->AbortRequest)
      SDL_CondWait(f.Cond.get(), f.Mutex.get());
  }
  if (f.PacketQueue->AbortRequest) return nullptr;
  return &f.Slots[f.WriteIndex];
}

TFrameSlot *FrameQueuePeekReadable(TFrameQueue &f) {
  bool nothing;
  {
    TSDLMutexGuard guard(f.Mutex.get());
    // Drained ends the wait only when the ring is empty, so items still queued are handed out
    // first.
    while (f.Size - f.HeadShown <= 0 && !f.PacketQueue->AbortRequest &&
           !f.PacketQueue->Drained)
      SDL_CondWait(f.Cond.get(), f.Mutex.get());
    nothing = f.Size - f.HeadShown <= 0;
  }
  if (f.PacketQueue->AbortRequest || nothing) return nullptr;
  return FrameQueuePeek(f);
}

// The slot must be completely filled before this call: once Size grows, the consumer may read it.
void FrameQueuePush(TFrameQueue &f) {
  f.WriteIndex = (f.WriteIndex + 1) % f.MaxSize;
  TSDLMutexGuard guard(f.Mutex.get());
  f.Size += 1;
  SDL_CondSignal(f.Cond.get());
}

void FrameQueueNext(TFrameQueue &f) {
  // The first call only marks the head as shown and frees nothing; each later one frees a slot
  // while HeadShown stays 1.
  if (f.KeepLast && !f.HeadShown) {
    f.HeadShown = 1;
    return;
  }
  // The next picture becomes the kept one before the old one is let go: a reader of the kept
  // picture on another thread (the current picture asked for on the main thread) never finds
  // an emptied slot there. The writer cannot reuse the old slot before Size says it is free.
  int old = f.ReadIndex;
  f.ReadIndex = (old + 1) % f.MaxSize;
  ReleaseSlot(f.Slots[old]);
  TSDLMutexGuard guard(f.Mutex.get());
  f.Size -= 1;
  SDL_CondSignal(f.Cond.get());
}

// The kept item is not counted: Size 3 with HeadShown 1 gives 2.
int FrameQueueRemaining(const TFrameQueue &f) { return f.Size - f.HeadShown; }

int64_t FrameQueueLastPos(const TFrameQueue &f) {
  const TFrameSlot &slot = f.Slots[f.ReadIndex];
  if (f.HeadShown && slot.Serial == f.PacketQueue->Serial) return slot.Pos;
  return -1;
}

} // namespace ziv
