#pragma once
// State and position notifications on their way from the engine threads to the event
// delivery thread, which calls the application's handlers. A fixed ring of records copied by
// value; a record of the same kind as the newest one replaces it, so a burst of positions
// leaves only the latest and a state never replaces a position or the other way round.
#include <array>
#include <cstdint>

namespace ziv {

enum TNotifyKind : int32_t { nkNone, nkPosition, nkState, nkQuit };

struct TNotifyRecord {
  TNotifyKind Kind = nkNone;
  int64_t Value1 = 0; // the position in microseconds, or the state
  int64_t Value2 = 0; // the byte position
};

inline constexpr int NotifyRingSize = 10;
using TNotifyRing = std::array<TNotifyRecord, NotifyRingSize>;

} // namespace ziv
