/*
 * Passes records between threads through a ring of 128 slots, where head_ == tail_ means empty, so
 * at most 127 messages wait. Records are moved in at the tail under lock_ and normally leave at
 * the head. A flush takes PushedCount as its mark and waits on delivered_ until left_ has reached
 * it and no message below the mark is still being delivered. Every way out of the ring must
 * therefore add to left_, or such waits would time out.
 */
#include "log/LogQueue.h"

#include <utility>

#include "log/LogThread.h"

namespace ziv {

TLogQueue::~TLogQueue() {
  Clear();
  // Wait out a thread that is still inside an operation.
  std::lock_guard guard(lock_);
}

void TLogQueue::Push(TLogMessage &&record, bool deliver) {
  std::lock_guard guard(lock_);
  // ThreadLock may be taken here inside lock_. TLogThread::Stop touches only the event while it
  // holds ThreadLock, so the reverse order does not arise there.
  if (deliver) EnsureLogThread();
  slots_[size_t(tail_)] = std::move(record);
  tail_ = Next(tail_);
  pushed_ += 1;
  if (tail_ == head_) {
    // Full: the oldest message makes room, so a producer never waits.
    slots_[size_t(head_)].Reset();
    head_ = Next(head_);
    left_ += 1;
    dropped_ += 1;
    delivered_.notify_all();
  }
  event_.SetEvent();
}

bool TLogQueue::Pop(TLogMessage &record) {
  std::lock_guard guard(lock_);
  bool taken = head_ != tail_;
  if (taken) {
    record = std::move(slots_[size_t(head_)]);
    slots_[size_t(head_)].Reset();
    head_ = Next(head_);
    left_ += 1;
  }
  if (head_ == tail_) event_.ResetEvent();
  if (taken) delivered_.notify_all();
  return taken;
}

bool TLogQueue::PopForDelivery(TLogMessage &record) {
  std::lock_guard guard(lock_);
  if (head_ == tail_) {
    event_.ResetEvent();
    return false;
  }
  record = std::move(slots_[size_t(head_)]);
  slots_[size_t(head_)].Reset();
  head_ = Next(head_);
  delivering_ = true;
  // left_ before the increment is this message's number, counted from 0. With five pushed and the
  // last one popped, left_ is 5 but number 4 is below the mark 5, so a flush still waits for
  // EndDelivery.
  deliveringNumber_ = left_;
  left_ += 1;
  if (head_ == tail_) event_.ResetEvent();
  return true;
}

void TLogQueue::EndDelivery() {
  {
    std::lock_guard guard(lock_);
    delivering_ = false;
  }
  delivered_.notify_all();
}

int TLogQueue::TakeDropped() {
  std::lock_guard guard(lock_);
  return std::exchange(dropped_, 0);
}

uint64_t TLogQueue::PushedCount() const {
  std::lock_guard guard(lock_);
  return pushed_;
}

bool TLogQueue::DeliveredThroughLocked(uint64_t mark) const {
  return left_ >= mark && !(delivering_ && deliveringNumber_ < mark);
}

bool TLogQueue::DeliveredThrough(uint64_t mark) const {
  std::lock_guard guard(lock_);
  return DeliveredThroughLocked(mark);
}

bool TLogQueue::WaitDelivered(uint64_t mark, std::chrono::microseconds wait) {
  std::unique_lock guard(lock_);
  return delivered_.wait_for(guard, wait, [&] { return DeliveredThroughLocked(mark); });
}

bool TLogQueue::TakeForThread(TLogMessage &record, uint32_t threadId) {
  std::lock_guard guard(lock_);
  for (int i = head_; i != tail_; i = Next(i)) {
    if (slots_[size_t(i)].ThreadID != threadId) continue;
    record = std::move(slots_[size_t(i)]);
    RemoveAtLocked(i);
    return true;
  }
  return false;
}

void TLogQueue::RemoveAt(int index) {
  std::lock_guard guard(lock_);
  RemoveAtLocked(index);
}

void TLogQueue::RemoveAtLocked(int index) {
  // Adding LogQueueSize keeps the difference from going negative after a wrap: head 126 and tail 2
  // give 4 messages, so index 1 at distance 3 is accepted and index 2 at distance 4 is refused.
  int count = (tail_ - head_ + LogQueueSize) % LogQueueSize;
  if (index < 0 || index >= LogQueueSize || (index - head_ + LogQueueSize) % LogQueueSize >= count)
    return;
  slots_[size_t(index)].Reset();
  left_ += 1;
  delivered_.notify_all();
  if (index == head_) {
    head_ = Next(head_);
  } else if (Next(index) == tail_) {
    tail_ = index;
  } else {
    // Later messages move down one slot in order; the vacated last slot is then reset because a
    // move leaves its inline text behind.
    for (int i = index; Next(i) != tail_; i = Next(i))
      slots_[size_t(i)] = std::move(slots_[size_t(Next(i))]);
    tail_ = (tail_ + LogQueueSize - 1) % LogQueueSize;
    slots_[size_t(tail_)].Reset();
  }
  if (head_ == tail_) event_.ResetEvent();
}

void TLogQueue::Clear() {
  std::lock_guard guard(lock_);
  // Counted before the positions are zeroed. delivering_ stays as it is, so a flush still waits
  // for a delivery in progress.
  left_ += uint64_t((tail_ - head_ + LogQueueSize) % LogQueueSize);
  delivered_.notify_all();
  head_ = tail_ = 0;
  for (TLogMessage &slot : slots_) slot.Reset();
  event_.SetEvent();
}

int TLogQueue::Count() const {
  std::lock_guard guard(lock_);
  return (tail_ - head_ + LogQueueSize) % LogQueueSize;
}

int TLogQueue::Head() const {
  std::lock_guard guard(lock_);
  return head_;
}

int TLogQueue::Tail() const {
  std::lock_guard guard(lock_);
  return tail_;
}

// Both queues live to the very end of the process: a library thread may still log while the
// process exits, after the logging unit has shut down.
TLogQueue &PendingLines() {
  static TLogQueue *queue = new TLogQueue;
  return *queue;
}

TLogQueue &MainLogQueue() {
  static TLogQueue *queue = new TLogQueue;
  return *queue;
}

} // namespace ziv
