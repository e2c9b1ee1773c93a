// The offset follows the earliest arrival: a picture that comes late only shows at once, one
// that comes early waits for its time, so that the pictures keep the sender's spacing without
// any more lag than the quickest of them had.
#include "player/engine/LiveTimeline.h"

#include <algorithm>

#include "binding/AVUtilStubs.h"
#include "player/engine/PlaySession.h"

namespace ziv {

void TLiveTimeline::Restart(int serial) {
  // A seek or a reconnect flushed the queues: the new packets' lag is learnt afresh.
  serial_ = serial;
  offset_.store(NAN, std::memory_order_relaxed);
  lateSince_ = NAN;
}

void TLiveTimeline::Arrived(double pts, int serial, double arrival) {
  if (untimed_ || std::isnan(pts) || std::isnan(arrival)) return;
  if (serial != serial_) Restart(serial);
  double lag = arrival - pts;
  double offset = Offset();
  if (std::isnan(offset) || lag <= offset) {
    // Earlier than any before (a jump forward included): taken at once.
    offset_.store(lag, std::memory_order_relaxed);
    lateSince_ = NAN;
    return;
  }
  if (lag - offset <= LateBy) {
    lateSince_ = NAN;
    return;
  }
  if (std::isnan(lateSince_)) {
    lateSince_ = arrival;
    lateLeast_ = lag;
    return;
  }
  lateLeast_ = std::min(lateLeast_, lag);
  // Late throughout: the timestamps have moved back against the wall clock.
  if (arrival - lateSince_ >= RaiseAfter) {
    offset_.store(lateLeast_, std::memory_order_relaxed);
    lateSince_ = NAN;
  }
}

double TLiveTimeline::Stamp(int serial, double arrival) {
  if (serial != serial_) Restart(serial);
  double offset = Offset();
  if (std::isnan(offset)) offset_.store(offset = arrival, std::memory_order_relaxed);
  return arrival - offset;
}

namespace {
bool NetworkTimedByArrival(const TPlaySession &s) {
  return s.LiveNetwork && !s.LiveTimeline.Segmented();
}
} // namespace

bool TimedByArrival(const TPlaySession &s) { return s.IsCaptureDevice || NetworkTimedByArrival(s); }

double ArrivalOffset(const TPlaySession &s) {
  return s.IsCaptureDevice || !NetworkTimedByArrival(s) ? 0.0 : s.LiveTimeline.Offset();
}

double ArrivalNow(const TPlaySession &s) {
  return double(av_gettime()) / 1000000.0 - ArrivalOffset(s);
}

namespace {
double WallNow() { return double(av_gettime()) / 1000000.0; }
} // namespace

void NoteArrival(TPlaySession &s, double pts, int serial) {
  if (NetworkTimedByArrival(s)) s.LiveTimeline.Arrived(pts, serial, WallNow());
}

double ArrivalStamp(TPlaySession &s, double pts, int serial) {
  if (!NetworkTimedByArrival(s) || !s.LiveTimeline.Untimed()) return pts;
  return s.LiveTimeline.Stamp(serial, WallNow());
}

} // namespace ziv
