#pragma once
// Playback clocks (seconds) and the choice of the master clock. Clocks have no lock: the
// audio path, the video refresh, the demux thread and the pause toggle write them and all of
// these read them, so a read may combine fields of two writes; each field itself is atomic.
#include <atomic>

namespace ziv {

struct TPlaySession;

struct TClock {
  std::atomic<double> Pts;         // clock value at LastUpdated
  std::atomic<double> PtsDrift;    // Pts - LastUpdated at the last set
  std::atomic<double> LastUpdated; // system time of the last set
  std::atomic<double> Speed;
  std::atomic<int> Serial; // serial of the data the clock was set from; -1 when never set
  std::atomic<int> Paused;
  // The serial of the packet queue this clock follows; the external clock follows itself.
  const std::atomic<int> *QueueSerial = nullptr;
  std::atomic<bool> CheckSerial;
};

// Master clock kinds, the values of the player's SyncType.
enum TSyncType { syncAudio, syncVideo, syncExternal };

// Bounds and step of the external clock's speed while it follows the queue fill.
inline constexpr double ExternalClockSpeedMin = 0.900;
inline constexpr double ExternalClockSpeedMax = 1.010;
inline constexpr double ExternalClockSpeedStep = 0.001;
// Queue fill (packets) below which the external clock slows and above which it speeds up.
inline constexpr int ExternalClockMinFrames = 2;
inline constexpr int ExternalClockMaxFrames = 10;
// A clock further than this from its slave is set to the slave's value.
inline constexpr double NoSyncThreshold = 10.0;

// System time in seconds.
double ClockNow();

// NaN when the clock follows a queue whose serial moved on (unless checkSerial is false,
// for readers that need a position regardless of serials).
double GetClock(const TClock &c, bool checkSerial = true);
void SetClockAt(TClock &c, double pts, int serial, double time);
void SetClock(TClock &c, double pts, int serial);
void SetClockSpeed(TClock &c, double speed);
void InitClock(TClock &c, const std::atomic<int> *queueSerial);
void SyncClockToSlave(TClock &c, const TClock &slave);

int GetMasterSyncType(TPlaySession &s);
double GetMasterClock(TPlaySession &s);
void CheckExternalClockSpeed(TPlaySession &s);
// Capture inputs stamp their packets with the wall clock (av_gettime): an external clock that
// runs with the wall clock shows each picture as soon as it is there, instead of keeping for
// the whole playback the delay that the open happened to build up.
void FollowWallClock(TPlaySession &s);
// One step of the refresh for a playing live input on the external clock: a capture input's
// clock follows the wall clock, another live input's clock speed follows its queues.
void PaceExternalClock(TPlaySession &s);

} // namespace ziv
