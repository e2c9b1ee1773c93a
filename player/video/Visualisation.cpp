// The audio visualisation: the sample ring filled by the audio device callback, the choice of
// the show mode, and the two drawings of the sound (waves and a scrolling spectrum).
//
// The ring is written on SDL's audio thread and read on the play thread without a lock: a
// drawing may mix samples of two callbacks, which only affects the picture. Every access is a
// relaxed atomic one, so the sharing is well defined.
#include "player/video/Visualisation.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>

#include "player/engine/FFBasePlay.h"
#include "player/video/VideoOutput.h"

namespace ziv {

namespace {

template <typename T> T LoadRelaxed(T &value) {
  return std::atomic_ref<T>(value).load(std::memory_order_relaxed);
}
template <typename T> void StoreRelaxed(T &value, T v) {
  std::atomic_ref<T>(value).store(v, std::memory_order_relaxed);
}

// Wraps the index itself, negative or past the end, so callers may look ahead of a position
// without checking the ring's end.
int Sample(TPlaySession &s, int index) {
  return LoadRelaxed(s.SampleArray[ComputeMod(index, SampleArraySize)]);
}

} // namespace

// Copies in runs that end at the ring's end, so a block may wrap, or even exceed the ring, in
// which case its latest samples remain. An odd last byte is ignored.
void UpdateSampleDisplay(TPlaySession &s, const int16_t *samples, int size) {
  int n = size / 2;
  int index = LoadRelaxed(s.SampleArrayIndex);
  while (n > 0) {
    int len = std::min(n, SampleArraySize - index);
    for (int i = 0; i < len; ++i) StoreRelaxed(s.SampleArray[index + i], samples[i]);
    samples += len;
    index += len;
    if (index >= SampleArraySize) index = 0;
    n -= len;
  }
  StoreRelaxed(s.SampleArrayIndex, index);
}

void TVideoOutput::SetAspectRatio(double value) {
  // An unchanged value asks for no redraw.
  if (Settings.AspectRatio == value) return;
  Settings.AspectRatio = value;
  if (TPlaySession *s = player_.Session) player_.RequestRefresh(s);
}

// Chooses where in the ring the drawing starts, then leaves the drawing to DrawWaves or
// DrawSpectrum.
void TVideoOutput::DrawVisualisation(TPlaySession &s) {
  int width = s.Width, height = s.Height, mode = s.ShowMode;
  if (height < VisualisationMinHeight || mode == ShowModeNothing) return;
  // The smallest power of two holding twice the height gives each pixel row its own band: height
  // 480 needs 960, so bits is 10 and frequencies 512.
  int bits = 1;
  while ((1 << bits) < 2 * height) ++bits;
  int frequencies = 1 << (bits - 1);
  int channels = s.AudioTgt.Channels > 0 ? s.AudioTgt.Channels : 1;

  int start;
  if (!s.Paused) {
    int used = mode == ShowModeWaves ? width : 2 * frequencies;
    // Bytes still buffered become samples per channel, at two bytes a sample.
    int delay = s.AudioWriteBufSize.load(std::memory_order_relaxed) / (2 * channels);
    int64_t callbackTime = Hooks.AudioCallbackTime ? Hooks.AudioCallbackTime() : 0;
    // Samples played since the device last asked for more.
    if (callbackTime)
      delay -= int((av_gettime_relative() - callbackTime) * s.AudioTgt.Freq / 1000000);
    // At least one window's length back, so that reading forward from start does not pass the
    // write index, even when the last callback is long ago. With width 640 and 1000 samples
    // pending, waves start 2280 back.
    delay = std::max(delay + 2 * used, used);
    start = ComputeMod(LoadRelaxed(s.SampleArrayIndex) - delay * channels, SampleArraySize);
    if (mode == ShowModeWaves) {
      // Start at a rising zero crossing, so that a steady tone stands still.
      int best = INT_MIN, found = start;
      for (int i = 0; i < WaveSearchSamples; i += channels) {
        int idx = ComputeMod(start - i, SampleArraySize);
        int a = Sample(s, idx), b = Sample(s, idx + 4 * channels);
        int c = Sample(s, idx + 5 * channels), d = Sample(s, idx + 9 * channels);
        // DrawWaves draws positive samples downwards, so the largest drop from a to d is the
        // strongest rise on screen.
        int score = a - d;
        // The sign must change between the two middle samples; if it does so nowhere, the original
        // start stays.
        if (best < score && (b ^ c) < 0) {
          best = score;
          found = idx;
        }
      }
      start = found;
    }
    // Kept so that redraws while paused show the same stretch of sound.
    s.LastWaveStart = start;
  } else {
    start = s.LastWaveStart;
  }

  if (mode == ShowModeWaves) {
    DrawWaves(s, start, channels);
  } else {
    DrawSpectrum(s, start, channels, bits);
    // Paused redraws stay on the same column instead of scrolling.
    if (!s.Paused) s.SpectrumColumn += 1;
  }
}

void TVideoOutput::DrawWaves(TPlaySession &s, int start, int channels) {
  TVideoSink &sink = Sink();
  int width = s.Width, height = s.Height;
  sink.SetDrawColor(Settings.WaveColor.Get());
  int h = height / channels;
  // Just under half a channel's strip, so full-scale waves stay inside it: a strip of 200 gives
  // 90, and a sample of 16384 is drawn 45 high.
  int amplitude = h * 9 / 20;
  for (int ch = 0; ch < channels; ++ch) {
    int i = ComputeMod(start + ch, SampleArraySize);
    int centre = s.YTop + ch * h + h / 2;
    for (int x = 0; x < width; ++x) {
      int y = (Sample(s, i) * amplitude) >> 15;
      if (y < 0)
        sink.FillRect(s.XLeft + x, centre - -y, 1, -y);
      else
        sink.FillRect(s.XLeft + x, centre, 1, y);
      i += channels;
      if (i >= SampleArraySize) i -= SampleArraySize;
    }
  }
  sink.SetDrawColor(Settings.ChannelLineColor.Get());
  for (int ch = 1; ch < channels; ++ch) sink.FillRect(s.XLeft, s.YTop + ch * h, width, 1);
}

void TVideoOutput::DrawSpectrum(TPlaySession &s, int start, int channels, int bits) {
  int width = s.Width, height = s.Height;
  int frequencies = 1 << (bits - 1);
  TVideoSink &sink = Sink();
  if (sink.PrepareSpectrum(s, width, height) < 0) return;
  if (s.SpectrumColumn >= width) s.SpectrumColumn = 0;
  int shown = std::min(channels, 2);
  // The transform and its buffer depend only on bits, so they are rebuilt only when the height
  // needs another power of two.
  if (bits != s.SpectrumBits) {
    s.SpectrumTransform.reset();
    s.SpectrumData.reset();
    s.SpectrumTransform.reset(av_rdft_init(bits, DFT_R2C));
    s.SpectrumBits = bits;
    // Room for two channels of 2 * frequencies values each, the second starting right after the
    // first.
    s.SpectrumData.reset(static_cast<FFTSample *>(av_malloc_array(size_t(frequencies), 4 * sizeof(FFTSample))));
  }
  if (!s.SpectrumTransform || !s.SpectrumData) {
    GetLogger()->Log(&player_, llError, RDFTAllocFailedText);
    s.ShowMode = ShowModeWaves;
    return;
  }
  FFTSample *data[2] = {s.SpectrumData.get(), s.SpectrumData.get() + 2 * frequencies};
  for (int ch = 0; ch < shown; ++ch) {
    int i = ComputeMod(start + ch, SampleArraySize);
    // A Welch window against leakage between the bands.
    for (int x = 0; x < 2 * frequencies; ++x) {
      // Runs from -1 to just below 1: with 512 frequencies, x = 256 gives -0.5 and a weight of
      // 0.75.
      double w = (x - frequencies) * (1.0 / frequencies);
      data[ch][x] = FFTSample(Sample(s, i) * (1.0 - w * w));
      i += channels;
      if (i >= SampleArraySize) i -= SampleArraySize;
    }
    av_rdft_calc(s.SpectrumTransform.get(), data[ch]);
  }
  uint8_t *pixels = nullptr;
  int pitch = 0;
  if (sink.LockSpectrumColumn(s, s.SpectrumColumn, pixels, pitch)) {
    // Low frequencies at the bottom.
    double scale = 1.0 / std::sqrt(double(frequencies));
    // Starts one row past the bottom; the loop steps up before each write.
    uint8_t *row = pixels + ptrdiff_t(pitch) * height;
    for (int y = 0; y < height; ++y) {
      auto level = [&](const FFTSample *d) {
        double magnitude = std::hypot(double(d[2 * y]), double(d[2 * y + 1]));
        // Capped so that a loud band cannot spill into the neighbouring colour byte.
        return std::min<long>(std::lround(std::sqrt(scale * magnitude)), 255);
      };
      long a = level(data[0]);
      // The first channel is red, the second green and their mean blue; a single channel therefore
      // comes out grey.
      long b = shown == 2 ? level(data[1]) : a;
      row -= pitch;
      *reinterpret_cast<uint32_t *>(row) = uint32_t((a << 16) + (b << 8) + ((a + b) >> 1));
    }
    sink.UnlockSpectrumColumn(s);
  }
  sink.ShowSpectrum(s);
}

} // namespace ziv
