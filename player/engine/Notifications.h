#pragma once
// State and position notifications on their way from the engine threads to the event
// delivery thread, which calls the application's handlers. Every state reaches the host in
// the order it happened; a position replaces a position posted just before it, so a burst of
// positions while a handler runs leaves only the latest.
#include <cstddef>
#include <cstdint>
#include <deque>

namespace ziv {

enum TNotifyKind : int32_t { nkNone, nkPosition, nkState, nkQuit, nkRecord };

struct TNotifyRecord {
  TNotifyKind Kind = nkNone;
  int64_t Value1 = 0; // the position in microseconds, the state, or the recording notice
  int64_t Value2 = 0; // the byte position
};

// Records waiting at most: reached only by a handler that does not return while the engine
// keeps changing state. Positions go first; states only when nothing else is left to drop.
inline constexpr size_t NotifyRecordLimit = 4096;
using TNotifyRing = std::deque<TNotifyRecord>;

} // namespace ziv
