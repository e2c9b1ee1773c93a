#pragma once
// State and position notifications on their way from the engine threads to the event
// delivery thread, which calls the application's handlers. Every state reaches the host in
// the order it happened; a position replaces a position posted just before it, so a burst of
// positions while a handler runs leaves only the latest. Keys and clicks in the player's
// window travel here too, each one kept and in order, so that the host hears them on the
// thread it hears the states on.
#include <cstddef>
#include <cstdint>
#include <deque>

#include "player/engine/WindowInput.h"

namespace ziv {

enum TNotifyKind : int32_t { nkNone, nkPosition, nkState, nkQuit, nkRecord, nkInput };

struct TNotifyRecord {
  TNotifyRecord() = default;
  TNotifyRecord(TNotifyKind kind, int64_t value1, int64_t value2)
      : Kind(kind), Value1(value1), Value2(value2) {}
  TNotifyKind Kind = nkNone;
  int64_t Value1 = 0; // the position in microseconds, the state, or the recording notice
  int64_t Value2 = 0; // the byte position
  TWindowInput Input;  // nkInput: the key or mouse action
};

// Records waiting at most: reached only by a handler that does not return while the engine
// keeps changing state. Positions go first; states and input only when nothing else is left
// to drop.
inline constexpr size_t NotifyRecordLimit = 4096;
using TNotifyRing = std::deque<TNotifyRecord>;

} // namespace ziv
