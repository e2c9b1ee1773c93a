// The notification ring of the player.
#include "player/FFBasePlay.h"

namespace ziv {

namespace {
int NextIndex(int n) { return (n + 1) % NotifyRingSize; }
int PreviousIndex(int n) { return (n + NotifyRingSize - 1) % NotifyRingSize; }
} // namespace

void TFFBasePlayer::PostNotification(const TNotifyRecord &record) {
  std::lock_guard guard(NotifyLock);
  {
    bool empty = NotifyRead == NotifyWrite;
    if (empty || NotifyRing[PreviousIndex(NotifyWrite)].Kind != record.Kind) {
      NotifyWrite = NextIndex(NotifyWrite);
      if (NotifyWrite == NotifyRead) NotifyRead = NextIndex(NotifyRead);
    }
    // Same kind as the newest record: the newer one replaces it.
    NotifyRing[PreviousIndex(NotifyWrite)] = record;
    NotifyEvent.SetEvent();
  }
}

bool TFFBasePlayer::TakeNotification(TNotifyRecord &record) {
  std::lock_guard guard(NotifyLock);
  if (NotifyRead == NotifyWrite) {
    record = TNotifyRecord{};
  } else {
    record = NotifyRing[NotifyRead];
    NotifyRing[NotifyRead] = TNotifyRecord{};
    NotifyRead = NextIndex(NotifyRead);
  }
  // Under the lock, so that a record posted meanwhile cannot lose its signal.
  if (NotifyRead == NotifyWrite) NotifyEvent.ResetEvent();
  return true;
}

void TFFBasePlayer::ClearNotifications() {
  std::lock_guard guard(NotifyLock);
  NotifyRead = NotifyWrite = 0;
  NotifyRing.fill(TNotifyRecord{});
  NotifyEvent.SetEvent();
}

} // namespace ziv
