#include "player/engine/Clock.h"

#include <algorithm>
#include <cmath>

#include "player/engine/PlaySession.h"
#include "player/engine/PlayerSettings.h"

namespace ziv {

double ClockNow() { return double(av_gettime_relative()) / 1000000.0; }

double GetClock(const TClock &c, bool checkSerial) {
  if (checkSerial && c.CheckSerial && c.QueueSerial && *c.QueueSerial != c.Serial) return NAN;
  if (c.Paused) return c.Pts;
  double time = ClockNow();
  // A clock never runs backwards, stands still or runs away, whatever its speed was set to.
  double speed = UsableSpeed(c.Speed);
  return c.PtsDrift + time - (time - c.LastUpdated) * (1.0 - speed);
}

void SetClockAt(TClock &c, double pts, int serial, double time) {
  c.Pts = pts;
  c.LastUpdated = time;
  c.PtsDrift = pts - time;
  c.Serial = serial;
}

void SetClock(TClock &c, double pts, int serial) { SetClockAt(c, pts, serial, ClockNow()); }

void SetClockSpeed(TClock &c, double speed) {
  SetClock(c, GetClock(c), c.Serial);
  c.Speed = speed;
}

void InitClock(TClock &c, const std::atomic<int> *queueSerial) {
  c.Speed = 1.0;
  c.Paused = 0;
  c.QueueSerial = queueSerial;
  c.CheckSerial = true;
  SetClock(c, NAN, -1);
}

void SyncClockToSlave(TClock &c, const TClock &slave) {
  double clock = GetClock(c);
  double slaveClock = GetClock(slave);
  if (!std::isnan(slaveClock) && (std::isnan(clock) || std::fabs(clock - slaveClock) > NoSyncThreshold))
    SetClock(c, slaveClock, slave.Serial);
}

namespace {
int ChosenSyncType(TPlaySession &s) {
  if (s.MasterSyncTypeValid) return s.MasterSyncType;
  bool video = s.VideoSt != nullptr, audio = s.AudioSt != nullptr;
  int type;
  switch (s.WantedSyncType) {
  case syncVideo:
    type = video ? syncVideo : audio ? syncAudio : syncExternal;
    break;
  case syncAudio:
    // A live input's clocks start with the delay its open built up and would keep it: the
    // wall clock, which its timestamps follow (a network input's through its timeline),
    // shows and plays it as live as it can be.
    if (TimedByArrival(s))
      type = syncExternal;
    else
      type = audio ? syncAudio : video ? syncVideo : syncExternal;
    break;
  default:
    type = syncExternal;
  }
  // A speed other than 1 is kept by the external clock alone: the sound is stretched to it,
  // the pictures follow it (the audio and video clocks are set from what plays at 1).
  if (UsableSpeed(s.AudioSyncClock.Speed) != 1.0) type = syncExternal;
  // The audio stream opens (and its threads may ask) before the video stream: the choice is
  // kept only once the open has settled which streams play.
  if (s.OpenStatus == 1) {
    s.MasterSyncType = type;
    s.MasterSyncTypeValid = 1;
  }
  return type;
}
} // namespace

int GetMasterSyncType(TPlaySession &s) {
  int type = ChosenSyncType(s);
  // Without an output device nothing is heard and the audio clock tells no time: the
  // external clock stands in until the device is back.
  return type == syncAudio && s.AudioOutputLost ? syncExternal : type;
}

double GetMasterClock(TPlaySession &s) {
  switch (GetMasterSyncType(s)) {
  case syncVideo:
    return GetClock(s.VideoSyncClock);
  case syncAudio:
    return GetClock(s.AudioSyncClock);
  default:
    return GetClock(s.ExternalSyncClock);
  }
}

void FollowWallClock(TPlaySession &s) {
  // Sound reaches the ear later than the audio clock tells (the sound server's own buffer):
  // the clock runs that much behind, or the audio would be corrected all the time.
  double allowance = s.AudioSt ? 2 * s.DriftThreshold : 0.0;
  SetClockSpeed(s.ExternalSyncClock, 1.0);
  SetClock(s.ExternalSyncClock, ArrivalNow(s) - allowance, s.ExternalSyncClock.Serial);
}

void PaceExternalClock(TPlaySession &s) {
  // A capture input is live too, though it is not read from the network.
  if (s.Paused || GetMasterSyncType(s) != syncExternal || !(s.Realtime || TimedByArrival(s))) return;
  if (TimedByArrival(s))
    FollowWallClock(s);
  else
    CheckExternalClockSpeed(s);
}

void CheckExternalClockSpeed(TPlaySession &s) {
  bool video = s.VideoStream >= 0, audio = s.AudioStream >= 0;
  int videoPackets = s.VideoPackets.PacketCount, audioPackets = s.AudioPackets.PacketCount;
  double speed = s.ExternalSyncClock.Speed;
  if ((video && videoPackets <= ExternalClockMinFrames) ||
      (audio && audioPackets <= ExternalClockMinFrames)) {
    speed = std::max(ExternalClockSpeedMin, speed - ExternalClockSpeedStep);
  } else if ((!video || videoPackets > ExternalClockMaxFrames) &&
             (!audio || audioPackets > ExternalClockMaxFrames)) {
    speed = std::min(ExternalClockSpeedMax, speed + ExternalClockSpeedStep);
  } else if (speed != 1.0) {
    speed = speed + ExternalClockSpeedStep * (1.0 - speed) / std::fabs(1.0 - speed);
  }
  SetClockSpeed(s.ExternalSyncClock, speed);
}

} // namespace ziv
