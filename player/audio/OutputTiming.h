#pragma once
// What the device callbacks can tell of the sound's way out, for the audio clock and its
// correction. SDL 2.26 has no latency query, and what a sound server keeps ahead of the ear
// differs: for the same 42.7 ms blocks, PulseAudio asks for the next block when the last one
// is nearly played, PipeWire's PulseAudio interface when it still holds 32 ms of the earlier
// ones. The callbacks come at the pace the device plays, so the bytes handed over since the
// first callback, less the time since then, is (at least) what the server still held when a
// callback came. Both records belong to the device callback's thread.
#include <array>
#include <cstdint>

namespace ziv {

// The lead the output keeps over the callbacks, measured over the first callbacks of a device.
class TOutputLead {
public:
  // At the start of each callback, before its `len` bytes are written.
  void Callback(int64_t nowMicroseconds, int len, int bytesPerSec);
  // Seconds of sound the server held of earlier blocks when a callback came, once measured;
  // `assumed` until then.
  double Seconds(double assumed) const { return settled_ ? lead_ : assumed; }
  // A device opened again is measured again.
  void Reset() { *this = TOutputLead(); }

private:
  // The first callback has nothing held; of the next ones the median is kept, since a busy
  // machine may call one late. Fixed then: later callbacks would measure the drift between
  // the device's clock and the system's along with it.
  static constexpr int Measured = 9;
  int64_t first_ = 0;
  int64_t written_ = 0;
  std::array<double, Measured> leads_{};
  int count_ = 0;
  bool settled_ = false;
  double lead_ = 0;
};

// The least sound that waited in the player, beyond the block being played, whenever the
// callback took a frame during the last seconds: what the sample-count correction may take
// away without running the device dry. Sound that came late from its input (its timestamps
// older than the master clock wants) but is played as soon as it is there was never held
// back here, and shortening it only makes gaps.
class TWaitingFloor {
public:
  void Add(double waitingSeconds, double nowSeconds);
  // Zero until a whole stretch was seen.
  double Seconds() const;
  void Reset() { *this = TWaitingFloor(); }

private:
  static constexpr double Stretch = 2.0;
  double current_ = -1, previous_ = -1; // -1: none yet
  double stretchEnd_ = 0;
};

} // namespace ziv
