#pragma once
// Helpers for the playback tests: a real player on the real sound server, the events it
// fires recorded with their threads, media files made with ffmpeg, and a recorder of what
// the null sink played.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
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
  std::vector<TPositionRecord> positions_;
  std::vector<int16_t> samples_;
};

// Records the null sink's monitor (mono, 16-bit, 48 kHz) with parec from construction until
// Stop.
class TSinkRecorder {
public:
  static constexpr int Rate = 48000;
  TSinkRecorder();
  ~TSinkRecorder();
  std::vector<int16_t> Stop();

private:
  int pid_ = -1;
  int fd_ = -1;
  std::vector<int16_t> samples_;
  std::unique_ptr<std::thread> reader_;
};

// Sound analysis of 16-bit samples.
double Rms(const std::vector<int16_t> &samples, size_t from, size_t to);
// Frequency from the rising zero crossings in [from, to).
double Frequency(const std::vector<int16_t> &samples, size_t from, size_t to, int rate);
// First and one past the last sample whose level rises above `threshold` (RMS over 10 ms).
std::pair<size_t, size_t> SoundSpan(const std::vector<int16_t> &samples, int rate, double threshold);

} // namespace ziv::test
