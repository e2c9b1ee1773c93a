#include "player/engine/SpeedChange.h"

#include <cmath>

namespace ziv {

void FollowPlaybackSpeed(const TFFBasePlayer &player, TPlaySession &s) {
  double wanted = player.PlaybackSpeed;
  // A live input plays at the pace it arrives; its external clock follows the queues.
  if (wanted == s.AudioSyncClock.Speed || s.Realtime || TimedByArrival(s)) return;
  double at = GetMasterClock(s);
  SetClockSpeed(s.AudioSyncClock, wanted);
  SetClockSpeed(s.VideoSyncClock, wanted);
  // The external clock takes over (or hands back) from where the master stands.
  if (!std::isnan(at)) SetClock(s.ExternalSyncClock, at, s.ExternalSyncClock.Serial);
  SetClockSpeed(s.ExternalSyncClock, wanted);
  s.MasterSyncTypeValid = 0;
}

} // namespace ziv
