// The notification queue of the player.
#include <algorithm>

#include "player/engine/FFBasePlay.h"

namespace ziv {

void TFFBasePlayer::PostNotification(const TNotifyRecord &record) {
  std::lock_guard guard(NotifyLock);
  // Only the newest record is replaced, so a position never moves ahead of a state posted before
  // it.
  if (record.Kind == nkPosition && !NotifyRing.empty() && NotifyRing.back().Kind == nkPosition) {
    NotifyRing.back() = record;
  } else {
    NotifyRing.push_back(record);
    if (NotifyRing.size() > NotifyRecordLimit) {
      auto position = std::find_if(NotifyRing.begin(), NotifyRing.end(),
                                   [](const TNotifyRecord &r) { return r.Kind == nkPosition; });
      // Drops the oldest position, or the oldest record when no position is waiting.
      NotifyRing.erase(position != NotifyRing.end() ? position : NotifyRing.begin());
    }
  }
  NotifyEvent.SetEvent();
}

// Never waits: an empty queue yields an nkNone record, and the result is true either way.
bool TFFBasePlayer::TakeNotification(TNotifyRecord &record) {
  std::lock_guard guard(NotifyLock);
  if (NotifyRing.empty()) {
    record = TNotifyRecord{};
  } else {
    record = NotifyRing.front();
    NotifyRing.pop_front();
  }
  // Under the lock, so that a record posted meanwhile cannot lose its signal.
  if (NotifyRing.empty()) NotifyEvent.ResetEvent();
  return true;
}

void TFFBasePlayer::ClearNotifications() {
  std::lock_guard guard(NotifyLock);
  NotifyRing.clear();
  // Wakes a waiting thread although nothing is queued; its next take gets nkNone and resets the
  // event.
  NotifyEvent.SetEvent();
}

} // namespace ziv
