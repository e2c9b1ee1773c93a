#pragma once
// The audio visualisation's sample ring: the audio device callback writes the samples it plays
// into the session's ring, the play thread draws them (TVideoOutput, Visualisation.cpp).
#include <cstdint>

namespace ziv {

struct TPlaySession;

inline constexpr const char *RDFTAllocFailedText =
    "Failed to allocate buffers for RDFT, switching to waves display";
// A display area lower than this shows only the background.
inline constexpr int VisualisationMinHeight = 5;
// Samples before the start point searched for a rising zero crossing of the waves.
inline constexpr int WaveSearchSamples = 1000;

// Appends a block of interleaved signed 16-bit samples (size in bytes) to the ring. Audio
// device callback, while the session shows sound.
void UpdateSampleDisplay(TPlaySession &session, const int16_t *samples, int size);

// (a mod b) in [0, b) for b > 0.
inline int ComputeMod(int a, int b) {
  int m = a % b;
  return m < 0 ? m + b : m;
}

} // namespace ziv
