#pragma once
// A fixed ring of log messages guarded by its own lock, with an event that is signalled while
// it holds messages. Producers never wait for the consumer: a full ring drops its oldest
// message. Lock order: CallbackLock or ConfigLock first, then a queue's lock, never reversed.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "binding/SyncEvent.h"
#include "log/LogMessage.h"

namespace ziv {

inline constexpr int LogQueueSize = 128;

class TLogQueue {
public:
  TLogQueue() = default;
  TLogQueue(const TLogQueue &) = delete;
  TLogQueue &operator=(const TLogQueue &) = delete;
  ~TLogQueue();

  // Appends the record (its heap text now belongs to the queue). With deliver set, starts the
  // delivery thread first when it is not running.
  void Push(TLogMessage &&record, bool deliver);
  // Takes the oldest message; resets the event once the ring is empty.
  bool Pop(TLogMessage &record);
  // Takes the oldest message of one thread, keeping every other in its order.
  bool TakeForThread(TLogMessage &record, uint32_t threadId);
  // Removes one slot (an index between head and tail) and closes the gap.
  void RemoveAt(int index);
  // Discards every message and signals the event, so that a waiting consumer wakes up.
  void Clear();

  int Count() const;
  TSyncEvent &Event() { return event_; }

  // The consumer's side, run by the delivery thread alone: pops into Current, builds Line,
  // writes it to the log file and raises OnLog.
  void DeliverNext();
  void FormatAndDeliver();
  TLogMessage Current;
  std::string Line;

  // For a flush. Messages leave in the order they came (Pop, the drop of a full ring, Clear),
  // so the count of pushes marks every message pushed so far; they are all out once as many
  // have left and none of them is still being delivered.
  uint64_t PushedCount() const;
  bool DeliveredThrough(uint64_t mark) const;
  // Waits up to `wait` for DeliveredThrough(mark); true when it holds.
  bool WaitDelivered(uint64_t mark, std::chrono::microseconds wait);
  // Messages a full ring dropped since the last call; DeliverNext reports them in a line.
  int TakeDropped();

  // For inspection by tests: ring positions and a read-only view of a slot.
  int Head() const;
  int Tail() const;
  const TLogMessage &Slot(int index) const { return slots_[size_t(index)]; }

private:
  static int Next(int i) { return (i + 1) % LogQueueSize; }
  void RemoveAtLocked(int index);
  bool DeliveredThroughLocked(uint64_t mark) const;
  // DeliverNext's pop: the message counts as being delivered until EndDelivery.
  bool PopForDelivery(TLogMessage &record);
  void EndDelivery();

  mutable std::mutex lock_;
  std::condition_variable delivered_;
  uint64_t pushed_ = 0; // messages ever pushed
  uint64_t left_ = 0;   // messages that left the ring, by any way
  int dropped_ = 0;     // by a full ring, not yet reported
  bool delivering_ = false;
  uint64_t deliveringNumber_ = 0; // the message being delivered: it was the n-th to leave
  TSyncEvent event_;
  std::array<TLogMessage, LogQueueSize> slots_;
  int head_ = 0;
  int tail_ = 0;
};

// Unfinished library lines, at most one record per thread.
TLogQueue &PendingLines();
// Finished messages waiting for the delivery thread.
TLogQueue &MainLogQueue();

} // namespace ziv
