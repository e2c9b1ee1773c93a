#pragma once
// Helpers for the playback tests: a real player on the real sound server, the events it
// fires recorded with their threads, media files made with ffmpeg, and a recorder of what
// the null sink played.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "player/FFPlay.h"

namespace ziv::test {

// Loads the player's libraries (SoundTouch too), makes sure a sound server and an X server
// run, and leaves SDL unstarted unless it already plays into the sound server.
void PreparePlayback();

// A 16-bit mono or stereo sine file: `seconds` long at `rate` Hz.
std::string SineFile(const std::string &extension, const std::string &codecArgs,
                     double seconds = 2.0, int frequency = 1000, int rate = 48000,
                     int channels = 1);

struct TPositionRecord {
  int64_t Position;
  int64_t Bytes;
};

// Everything the player reported, in order, with the threads the events ran on.
class TPlayerEvents {
public:
  explicit TPlayerEvents(TFFBasePlayer &player);
  ~TPlayerEvents();

  std::vector<TPlayState> States() const;
  // The thread the first report of a state ran on, 0 when none came.
  uint32_t StateThreadOf(TPlayState state) const;
  std::vector<TPositionRecord> Positions() const;
  int Count(TPlayState state) const;
  // Serve main-thread calls while they wait; false after milliseconds.
  bool WaitForState(TPlayState state, int count = 1, int milliseconds = 10000);
  bool WaitForOpenFailed(int milliseconds = 10000);
  bool WaitForFileOpen(int milliseconds = 10000);
  void ClearPositions();

  std::atomic<int> FileOpens{0}, OpenFails{0};
  std::atomic<int64_t> Duration{0};
  std::atomic<int> FrameWidth{0}, FrameHeight{0};
  // Threads the events ran on (0 until the first).
  std::atomic<uint32_t> FileOpenThread{0}, StateThread{0}, PositionThread{0}, OpenFailedThread{0};
  // Samples that reached OnAudioHook (when collecting), with the format of the last block.
  std::atomic<bool> CollectSamples{false};
  std::vector<int16_t> Samples() const;
  std::atomic<int> HookRate{0}, HookChannels{0};
  std::atomic<int64_t> LastHookPts{AV_NOPTS_VALUE};

private:
  TFFBasePlayer &player_;
  mutable std::mutex lock_;
  std::vector<TPlayState> states_;
  std::vector<uint32_t> stateThreads_;
  std::vector<TPositionRecord> positions_;
  std::vector<int16_t> samples_;
};

// Records a sink's monitor (mono, 16-bit, 48 kHz) with parec from construction until Stop.
class TSinkRecorder {
public:
  static constexpr int Rate = 48000;
  explicit TSinkRecorder(const std::string &sink = "lumanull", int latencyMs = 20);
  ~TSinkRecorder();
  std::vector<int16_t> Stop();
  // What was recorded so far.
  std::vector<int16_t> Samples() const;
  // Waits until the recording ends in `quietMs` of silence after some sound, or gives up.
  bool WaitForSoundThenQuiet(int quietMs, int milliseconds);

private:
  int pid_ = -1;
  int fd_ = -1;
  mutable std::mutex lock_;
  std::vector<int16_t> samples_;
  std::unique_ptr<std::thread> reader_;
};

// A null sink of this test process, the default sink of its sound from creation on (SDL is
// started again, so that it connects there): what it hears comes from this process alone,
// whatever other tests play at the same time.
class TPrivateSink {
public:
  TPrivateSink();
  ~TPrivateSink();
  const std::string &Name() const { return name_; }

private:
  std::string name_;
  std::string module_;
  std::unique_ptr<TSinkRecorder> keeper_;
};

// Sound analysis of 16-bit samples.
double Rms(const std::vector<int16_t> &samples, size_t from, size_t to);
// Frequency from the rising zero crossings in [from, to), over the continuous stretches.
double Frequency(const std::vector<int16_t> &samples, size_t from, size_t to, int rate);
// The 10 ms windows louder than threshold, joined: what was heard, without the gaps.
std::vector<int16_t> Sounding(const std::vector<int16_t> &samples, int rate, double threshold);
// First and one past the last sample whose level rises above `threshold` (RMS over 10 ms).
std::pair<size_t, size_t> SoundSpan(const std::vector<int16_t> &samples, int rate, double threshold);

} // namespace ziv::test
