/*
 * Keeps counts and time sums in atomics, and latencies in a fixed ring behind a lock. Both readers
 * copy the samples out under that lock and order them after releasing it, so AddLatency never
 * waits for a sort. The atomics are read one by one, so a snapshot taken during playback need not
 * show a single instant.
 */
#include "player/video/PlayerStats.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace ziv {

namespace {
int64_t SteadyMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
} // namespace

void TPlayerStats::MarkOpen(int64_t openTime) {
  // Reset sets openTime_ back to -1, so it has to run before the new time is stored.
  Reset();
  openTime_ = openTime;
}

void TPlayerStats::Reset() {
  shown_ = droppedEarly_ = droppedLate_ = 0;
  openTime_ = firstPicture_ = -1;
  uploadSum_ = uploads_ = presentSum_ = presents_ = 0;
  std::lock_guard guard(latencyLock_);
  latencyCount_ = latencyNext_ = 0;
}

void TPlayerStats::PictureShown(int64_t now) {
  // fetch_add returns the count before the addition, so only the first picture after a reset gets
  // 0 and sets the time. Without MarkOpen, firstPicture_ stays -1.
  if (shown_.fetch_add(1) == 0) {
    int64_t open = openTime_;
    if (open >= 0) firstPicture_ = now - open;
  }
}

void TPlayerStats::AddUploadTime(int64_t microseconds) {
  uploadSum_ += microseconds;
  uploads_ += 1;
}

void TPlayerStats::AddPresentTime(int64_t microseconds) {
  presentSum_ += microseconds;
  presents_ += 1;
}

void TPlayerStats::AddLatency(int64_t microseconds) {
  std::lock_guard guard(latencyLock_);
  latency_[latencyNext_] = microseconds;
  latencyTime_[latencyNext_] = SteadyMicroseconds();
  latencyNext_ = (latencyNext_ + 1) % LatencyWindow;
  latencyCount_ = std::min(latencyCount_ + 1, LatencyWindow);
}

int64_t TPlayerStats::RecentLatencyMedian(int64_t window) const {
  int64_t since = SteadyMicroseconds() - window;
  std::vector<int64_t> samples;
  {
    std::lock_guard guard(latencyLock_);
    for (int i = 0; i < latencyCount_; ++i)
      if (latencyTime_[i] >= since) samples.push_back(latency_[i]);
  }
  if (samples.empty()) return -1;
  // The same nearest-rank median as Snapshot's.
  size_t middle = (samples.size() + 1) / 2 - 1;
  // Only the middle element has to be in place, which spares a full sort. With 4 samples the index
  // is 5 / 2 - 1 = 1, the second smallest.
  std::nth_element(samples.begin(), samples.begin() + middle, samples.end());
  return samples[middle];
}

TPlayerStatsSnapshot TPlayerStats::Snapshot() const {
  TPlayerStatsSnapshot s;
  s.FramesShown = shown_;
  s.FramesDroppedEarly = droppedEarly_;
  s.FramesDroppedLate = droppedLate_;
  s.OpenToFirstPicture = firstPicture_;
  int64_t uploads = uploads_, presents = presents_;
  s.MeanUploadTime = uploads ? uploadSum_ / uploads : 0;
  s.MeanPresentTime = presents ? presentSum_ / presents : 0;
  std::vector<int64_t> samples;
  {
    std::lock_guard guard(latencyLock_);
    samples.assign(latency_.begin(), latency_.begin() + latencyCount_);
  }
  s.LatencySamples = int(samples.size());
  if (samples.empty()) return s;
  std::sort(samples.begin(), samples.end());
  // Nearest-rank percentiles.
  auto rank = [&](int percent) {
    size_t n = samples.size();
    // Adding 99 rounds the rank up: 95 percent of 10 samples gives 1049 / 100 = 10, so samples[9].
    size_t index = (n * size_t(percent) + 99) / 100;
    return samples[std::clamp<size_t>(index, 1, n) - 1];
  };
  s.LatencyMedian = rank(50);
  s.LatencyP95 = rank(95);
  s.LatencyMax = samples.back();
  return s;
}

} // namespace ziv
