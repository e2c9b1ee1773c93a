#pragma once
// Cheap figures about the pictures of a playback, for any user of the player: how many were
// shown and dropped, how long the first one took after the open, how long presenting them
// took, and for inputs whose timestamps are wall-clock based (capture inputs) how old a picture
// was when it reached the screen. Counting costs a few atomic additions per picture; the
// latency keeps only the most recent samples, so its storage never grows.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace ziv {

struct TPlayerStatsSnapshot {
  int64_t FramesShown = 0;
  int64_t FramesDroppedEarly = 0;
  int64_t FramesDroppedLate = 0;
  // From MarkOpen to the first picture on screen, microseconds; -1 until then.
  int64_t OpenToFirstPicture = -1;
  // Mean time of one upload into the picture texture and of one present, microseconds.
  int64_t MeanUploadTime = 0;
  int64_t MeanPresentTime = 0;
  // Presentation latency over the most recent samples, microseconds; -1 without samples.
  int LatencySamples = 0;
  int64_t LatencyMedian = -1;
  int64_t LatencyP95 = -1;
  int64_t LatencyMax = -1;
};

class TPlayerStats {
public:
  // Latency samples kept for the median and the 95th percentile.
  static constexpr int LatencyWindow = 256;

  // Starts the figures of a new open (time from av_gettime_relative, microseconds).
  void MarkOpen(int64_t openTime);
  void Reset();

  // A new picture reached the screen at `now` (av_gettime_relative).
  void PictureShown(int64_t now);
  void DroppedEarly() { droppedEarly_ += 1; }
  void DroppedLate() { droppedLate_ += 1; }
  void AddUploadTime(int64_t microseconds);
  void AddPresentTime(int64_t microseconds);
  // Presented time minus captured time, both wall clock.
  void AddLatency(int64_t microseconds);

  // Safe from any thread.
  TPlayerStatsSnapshot Snapshot() const;
  // Median latency of the samples taken in the last `window` microseconds (of those still
  // kept), -1 without such samples: what a live display of the figures shows. Any thread.
  int64_t RecentLatencyMedian(int64_t window) const;

private:
  std::atomic<int64_t> shown_{0}, droppedEarly_{0}, droppedLate_{0};
  std::atomic<int64_t> openTime_{-1}, firstPicture_{-1};
  std::atomic<int64_t> uploadSum_{0}, uploads_{0}, presentSum_{0}, presents_{0};
  // A leaf lock around the latency ring.
  mutable std::mutex latencyLock_;
  std::array<int64_t, LatencyWindow> latency_{};
  std::array<int64_t, LatencyWindow> latencyTime_{}; // steady clock, microseconds
  int latencyCount_ = 0; // samples held, at most LatencyWindow
  int latencyNext_ = 0;  // ring position of the next sample
};

} // namespace ziv
