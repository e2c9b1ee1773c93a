#pragma once
// The one offset of a live network session that maps its stream time onto the wall clock, so
// that its pictures are due when they arrive, as a capture input's are.
#include <atomic>
#include <cmath>

namespace ziv {

struct TPlaySession;

class TLiveTimeline {
public:
  // How long every picture must have come later than the offset says before the offset is
  // raised to them (a timestamp jump back, a sender whose clock runs slow), and by how much
  // each must have been late for that.
  static constexpr double RaiseAfter = 1.0;
  static constexpr double LateBy = 0.1;

  // At open: an input whose timestamps mean nothing (MJPEG over HTTP) is stamped by arrival.
  void SetUntimed(bool untimed) { untimed_ = untimed; }
  bool Untimed() const { return untimed_; }
  // At open: an input delivered in segments (HLS) brings seconds of pictures at once, so their
  // arrival says nothing of when each is due: it plays by its own timestamps.
  void SetSegmented(bool segmented) { segmented_ = segmented; }
  bool Segmented() const { return segmented_; }

  // A picture (the sound, without video) of `serial` with stream time `pts` came at the wall
  // time `arrival`. Called by one decoder thread only.
  void Arrived(double pts, int serial, double arrival);
  // The stream time of something of an untimed input that came at `arrival`: the time since
  // the first thing of its serial came.
  double Stamp(int serial, double arrival);

  // Wall clock minus stream time; NaN until something has come.
  double Offset() const { return offset_.load(std::memory_order_relaxed); }

private:
  void Restart(int serial);

  bool untimed_ = false;
  bool segmented_ = false;
  std::atomic<double> offset_{NAN};
  int serial_ = -1;
  // The run of late arrivals: when it began, and the smallest lag within it.
  double lateSince_ = NAN;
  double lateLeast_ = 0;
};

// Inputs whose pictures are due when they arrive: capture devices (their timestamps are wall
// clock times) and live network inputs (through their timeline).
bool TimedByArrival(const TPlaySession &s);
// What TimedByArrival inputs take away from the wall clock to get their stream time: 0 for
// capture devices.
double ArrivalOffset(const TPlaySession &s);
// The stream time that is due at the wall clock's now, in seconds.
double ArrivalNow(const TPlaySession &s);

// The decoder threads' side: a decoded picture (or sound, for an input without video) of a
// live network input arrives now, and the timestamp it plays with (its own, or its arrival's
// for an untimed input).
void NoteArrival(TPlaySession &s, double pts, int serial);
double ArrivalStamp(TPlaySession &s, double pts, int serial);

} // namespace ziv
