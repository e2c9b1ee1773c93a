#include "player/audio/TempoProcessor.h"

#include <algorithm>
#include <cmath>

#include "player/engine/PlayerSettings.h"

namespace ziv {

namespace {
// SoundTouch's version ids: 1.8.0 copes with any channel count, 1.0.0 with one or two.
constexpr unsigned AnyChannelsVersion = 10800;
constexpr unsigned StereoVersion = 10000;
constexpr float SampleScale = 32768.0f;
} // namespace

bool TTempoProcessor::Usable(bool wanted, int channels) {
  if (!wanted || !soundtouch_createInstance) return false;
  return SoundTouchVersionId >= AnyChannelsVersion ||
         (SoundTouchVersionId >= StereoVersion && (channels == 1 || channels == 2));
}

std::unique_ptr<TTempoProcessor> TTempoProcessor::Create() {
  if (!soundtouch_createInstance) return nullptr;
  void *handle = soundtouch_createInstance();
  if (!handle) return nullptr;
  return std::unique_ptr<TTempoProcessor>(new TTempoProcessor(handle));
}

void TTempoProcessor::SetChannels(int channels) {
  channels_ = std::max(channels, 1);
  soundtouch_setChannels(handle_.get(), unsigned(channels_));
}

void TTempoProcessor::SetSampleRate(int rate) {
  soundtouch_setSampleRate(handle_.get(), unsigned(std::max(rate, 1)));
}

// SoundTouch takes any float: a tempo of 0 never consumes its input (putSamples spins on the
// audio thread and the device can no longer be closed), a pitch of 0 crashes it and a
// negative one fails its assertions. Only factors within the player's own bounds reach it.
void TTempoProcessor::SetTempo(double tempo) {
  soundtouch_setTempo(handle_.get(), float(UsableSpeed(tempo)));
}

void TTempoProcessor::SetPitch(float pitch) {
  soundtouch_setPitch(handle_.get(), UsablePitch(pitch));
}

int TTempoProcessor::Process(const int16_t *in, int frames, int16_t *out, int maxFrames) {
  size_t inSamples = size_t(std::max(frames, 0)) * channels_;
  size_t outSamples = size_t(std::max(maxFrames, 0)) * channels_;
  if (scratch_.size() < std::max(inSamples, outSamples))
    scratch_.resize(std::max(inSamples, outSamples));
  for (size_t i = 0; i < inSamples; ++i) scratch_[i] = float(in[i]) / SampleScale;
  if (frames > 0) soundtouch_putSamples(handle_.get(), scratch_.data(), unsigned(frames));
  if (maxFrames <= 0) return 0;
  unsigned got = soundtouch_receiveSamples(handle_.get(), scratch_.data(), unsigned(maxFrames));
  size_t gotSamples = size_t(got) * channels_;
  for (size_t i = 0; i < gotSamples; ++i) {
    long v = std::lrint(scratch_[i] * SampleScale);
    out[i] = int16_t(std::clamp(v, -32768L, 32767L));
  }
  return int(got);
}

} // namespace ziv
