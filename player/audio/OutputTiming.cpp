/*
 * Reduces callback times and byte counts to one median lead, and waiting amounts to a minimum over
 * two successive stretches, without locking.
 */
#include "player/audio/OutputTiming.h"

#include <algorithm>

namespace ziv {

void TOutputLead::Callback(int64_t now, int len, int bytesPerSec) {
  if (settled_ || bytesPerSec <= 0) return;
  if (count_ == 0 && written_ == 0) {
    first_ = now;
  } else {
    double played = double(now - first_) / 1000000.0;
    // With 8192 bytes written at 192000 per second, a callback 10 ms after the first gives 42.7 -
    // 10 = 32.7 ms.
    leads_[size_t(count_++)] = std::max(0.0, double(written_) / bytesPerSec - played);
    if (count_ == Measured) {
      std::nth_element(leads_.begin(), leads_.begin() + Measured / 2, leads_.end());
      lead_ = leads_[Measured / 2];
      settled_ = true;
    }
  }
  written_ += len;
}

void TWaitingFloor::Add(double waiting, double now) {
  if (now >= stretchEnd_) {
    // The first call only opens a stretch: one begun before it would be a short one.
    if (stretchEnd_ > 0) previous_ = current_;
    current_ = waiting;
    stretchEnd_ = now + Stretch;
    return;
  }
  current_ = std::min(current_, waiting);
}

double TWaitingFloor::Seconds() const {
  if (previous_ < 0) return 0;
  // A drop counts at once; a rise shows only when the older low has left both stretches.
  return std::min(previous_, current_);
}

} // namespace ziv
