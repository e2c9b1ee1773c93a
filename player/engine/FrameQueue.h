#pragma once
// The ring of decoded items between one decoder thread (the single producer) and its
// consumer (the video refresh, the audio callback or the subtitle expiry). With KeepLast the
// item last shown stays in the ring, so the picture on screen can be drawn again.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "player/engine/PacketQueue.h"

namespace ziv {

inline constexpr int FrameQueueCapacity = 16;

struct TFrameSlot {
  TAVFramePtr Frame; // allocated at queue creation, reused through unref
  AVSubtitle Sub{};
  // Serial and Pos are also read by the position reporting on other threads.
  std::atomic<int> Serial;
  double Pts = 0;      // seconds
  double Duration = 0; // seconds
  std::atomic<int64_t> Pos; // byte position in the input, -1 when unknown
  int Width = 0, Height = 0, Format = 0;
  AVRational SampleAspectRatio{};
  std::atomic<int> Uploaded;
  int FlipV = 0;
  // Taken while the slot is filled, copied or released, so it is never released while it
  // is being filled or copied. A leaf lock: nothing is locked while it is held.
  std::mutex SlotLock;
};

struct TFrameQueue {
  std::array<TFrameSlot, FrameQueueCapacity> Slots;
  // ReadIndex belongs to the consumer, WriteIndex to the producer; Size and HeadShown are
  // compared for waiting under Mutex. All four are read by other threads too.
  std::atomic<int> ReadIndex;
  std::atomic<int> WriteIndex;
  std::atomic<int> Size;
  int MaxSize = 0;
  int KeepLast = 0;
  std::atomic<int> HeadShown;
  TSDLMutexPtr Mutex;
  TSDLCondPtr Cond;
  TPacketQueue *PacketQueue = nullptr;
  std::atomic<TFrameSlot *> LastUploadedSlot;

  TFrameQueue() = default;
  TFrameQueue(const TFrameQueue &) = delete;
  TFrameQueue &operator=(const TFrameQueue &) = delete;
  ~TFrameQueue();
};

// 0; -12 when the mutex, condition or a frame cannot be created; -22 for a size below 1.
// Sizes above FrameQueueCapacity are clamped to it.
int FrameQueueInit(TFrameQueue &f, TPacketQueue *pktq, int maxSize, int keepLast,
                   TFFBasePlayer *player);
// Releases every slot and frees frames, mutex and condition. Safe on a queue never set up.
void FrameQueueDestroy(TFrameQueue &f);
void FrameQueueSignal(TFrameQueue &f);
TFrameSlot *FrameQueuePeek(TFrameQueue &f);
TFrameSlot *FrameQueuePeekNext(TFrameQueue &f);
TFrameSlot *FrameQueuePeekLast(TFrameQueue &f);
// Waits for a free slot; nullptr when the feeding queue was aborted.
TFrameSlot *FrameQueuePeekWritable(TFrameQueue &f);
// Waits for an item; nullptr when the feeding queue was aborted, or drained with nothing left.
TFrameSlot *FrameQueuePeekReadable(TFrameQueue &f);
void FrameQueuePush(TFrameQueue &f);
void FrameQueueNext(TFrameQueue &f);
int FrameQueueRemaining(const TFrameQueue &f);
// Byte position of the item shown last, or -1 when none was shown or it is from an old serial.
int64_t FrameQueueLastPos(const TFrameQueue &f);

} // namespace ziv
