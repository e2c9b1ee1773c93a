#pragma once
// Tempo and pitch change of the audio output through SoundTouch's C interface. The device
// format is signed 16-bit; this build of SoundTouch works on floats, so the samples are
// converted on the way in and out.
#include <cstdint>
#include <memory>
#include <vector>

#include "player/engine/EngineHandles.h"

namespace ziv {

class TTempoProcessor {
public:
  // Whether SoundTouch can serve an output of this many channels: it must be loaded and
  // wanted, version 1.8 or later, or 1.0 or later for mono and stereo.
  static bool Usable(bool wanted, int channels);
  // A new instance, or nullptr when SoundTouch makes none.
  static std::unique_ptr<TTempoProcessor> Create();

  void SetChannels(int channels);
  void SetSampleRate(int rate);
  void SetTempo(double tempo);
  void SetPitch(float pitch);
  // Feeds `frames` sample frames of interleaved samples and takes at most `maxFrames` out;
  // returns how many were taken (0 while SoundTouch still fills its window).
  int Process(const int16_t *in, int frames, int16_t *out, int maxFrames);

private:
  explicit TTempoProcessor(void *handle) : handle_(handle) {}
  TTempoProcessorPtr handle_;
  int channels_ = 1;
  std::vector<float> scratch_; // grows to the largest block seen, then stays
};

} // namespace ziv
