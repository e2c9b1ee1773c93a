#include "player/video/PlayerStats.h"

#include <algorithm>
#include <vector>

namespace ziv {

void TPlayerStats::MarkOpen(int64_t openTime) {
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
  latencyNext_ = (latencyNext_ + 1) % LatencyWindow;
  latencyCount_ = std::min(latencyCount_ + 1, LatencyWindow);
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
    size_t index = (n * size_t(percent) + 99) / 100;
    return samples[std::clamp<size_t>(index, 1, n) - 1];
  };
  s.LatencyMedian = rank(50);
  s.LatencyP95 = rank(95);
  s.LatencyMax = samples.back();
  return s;
}

} // namespace ziv
