#include "app/FiguresOverlay.h"
#include "app/OverlayLabel.h"

#include <QLocale>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace ziv {

namespace {
// The rate is taken over this much of the most recent history.
constexpr int64_t RateWindowMs = 1000;
} // namespace

QString FiguresText(const TFigures &f) {
  // Numbers in the user's locale, as everything the window shows.
  QLocale locale;
  QStringList lines;
  lines << (f.Width > 0 ? QString("%1 x %2").arg(f.Width).arg(f.Height) : QString("no picture"));
  lines << (f.FramesPerSecond >= 0
                ? QString("%1 frames/s").arg(locale.toString(f.FramesPerSecond, 'f', 1))
                : QString("- frames/s"));
  lines << QString("shown %1").arg(f.Shown);
  lines << (f.LatencyMs >= 0 ? QString("latency %1 ms").arg(locale.toString(f.LatencyMs, 'f', 1))
                             : QString("latency -"));
  lines << QString("dropped %1").arg(f.Dropped);
  if (f.Muted)
    lines << QString(AudioMutedFigure);
  else
    lines << (f.AudioLevelDb > -1000 ? QString("audio %1 dB").arg(locale.toString(f.AudioLevelDb, 'f', 1))
                                     : QString("audio -"));
  return lines.join('\n');
}

double TFrameRate::Add(int64_t now, int64_t shown) {
  samples_.emplace_back(now, shown);
  // Keep one sample at least a window old, to measure over the whole window.
  while (samples_.size() > 2 && samples_[1].first <= now - RateWindowMs) samples_.pop_front();
  const auto &[then, count] = samples_.front();
  if (now - then < RateWindowMs * 9 / 10) return -1;
  return double(shown - count) * 1000.0 / double(now - then);
}

void TAudioLevel::AddBlock(const uint8_t *samples, int bytes) {
  int peak = 0;
  for (int i = 0; i + 1 < bytes; i += 2) {
    int16_t sample;
    std::memcpy(&sample, samples + i, 2);
    peak = std::max(peak, std::abs(int(sample)));
  }
  int seen = peak_.load();
  while (peak > seen && !peak_.compare_exchange_weak(seen, peak)) {
  }
}

double TAudioLevel::TakePeakDb() {
  int peak = peak_.exchange(-1);
  if (peak < 0) return -1000;
  // Digital silence shows as the floor of 16-bit samples.
  return 20.0 * std::log10(std::max(peak, 1) / 32768.0);
}

TFiguresOverlay::TFiguresOverlay(QWidget *panel) : QLabel(panel) {
  StyleOverlayLabel(*this, panel, QColor(240, 240, 240));
  QFont face("Monospace");
  face.setStyleHint(QFont::TypeWriter);
  face.setPixelSize(11);
  setFont(face);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  move(6, 6);
  hide();
}

void TFiguresOverlay::Show(const TFigures &figures) {
  setText(FiguresText(figures));
  adjustSize();
}

} // namespace ziv
