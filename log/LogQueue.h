#pragma once
// A fixed ring of log messages guarded by its own lock, with an event that is signalled while
// it holds messages. Producers never wait for the consumer: a full ring drops its oldest
// message. Lock order: CallbackLock or ConfigLock first, then a queue's lock, never reversed.
#include <array>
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

  // For inspection by tests: ring positions and a read-only view of a slot.
  int Head() const;
  int Tail() const;
  const TLogMessage &Slot(int index) const { return slots_[size_t(index)]; }

private:
  static int Next(int i) { return (i + 1) % LogQueueSize; }
  void RemoveAtLocked(int index);

  mutable std::mutex lock_;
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
