#include "player/audio/AudioShift.h"

#include <algorithm>
#include <cmath>


namespace ziv {

namespace {
// Closer than this to its place the sound is left to the drift correction: about a frame of
// a common codec, and less than the ear notices against a picture.
constexpr double ShiftTolerance = 0.02;
} // namespace

double AudioShift(const TFFBasePlayer &player, const TPlaySession &s) {
  return s.VideoStream >= 0 ? double(player.AudioDelay.load()) / 1000000.0 : 0.0;
}

TShiftStep FollowAudioShift(const TFFBasePlayer &player, TPlaySession &s, const TFrameSlot &slot) {
  double shift = AudioShift(player, s);
  // A seek starts the sound and the pictures afresh: a shift is taken up again from there.
  if (shift != s.AudioShiftApplied || (shift != 0.0 && slot.Serial != s.AudioShiftSerial)) {
    s.AudioShiftApplied = shift;
    s.AudioShiftSerial = slot.Serial;
    s.AudioShiftResync = true;
  }
  if (!s.AudioShiftResync) return ssPlay;
  if (GetMasterSyncType(s) == syncAudio) {
    // The clock itself moved: the pictures follow it.
    s.AudioShiftResync = false;
    return ssPlay;
  }
  double master = GetMasterClock(s);
  // Nothing to place the sound against yet: a later frame tries again.
  if (std::isnan(master) || std::isnan(slot.Pts)) return ssPlay;
  // Heard after what the server holds and what this chunk of the device holds before it, as
  // the audio clock reckons it.
  double bytesPerSecond = std::max(s.AudioTgt.BytesPerSec, 1);
  double ahead = s.OutputLead.Seconds(s.DeviceBufferSize / bytesPerSecond) + s.AudioChunkFilled / bytesPerSecond;
  double speed = GetMasterSyncType(s) == syncExternal ? UsableSpeed(s.ExternalSyncClock.Speed) : 1.0;
  double heardAt = master + ahead * speed;
  double late = heardAt - (slot.Pts + shift);
  if (late > slot.Duration) return ssDrop;
  if (late < -ShiftTolerance) return ssWait;
  s.AudioShiftResync = false;
  return ssPlay;
}

} // namespace ziv
