#pragma once
// The figures of a playback over the picture: its size, the pictures shown per second, the
// latency from capture to screen, the pictures dropped and the sound's level. Over a panel SDL
// draws into, a small native window inside the panel's, so that the drawing never covers it.
#include <QLabel>
#include <QString>
#include <atomic>
#include <cstdint>
#include <deque>

namespace ziv {

struct TFigures {
  int Width = 0, Height = 0;     // picture size; 0 when there is no picture
  double FramesPerSecond = -1;   // over the last second; -1 before a second has passed
  int64_t Shown = 0;             // pictures shown since the open
  double LatencyMs = -1;         // median over the last second; -1 without samples
  int64_t Dropped = 0;           // early and late drops since the open
  double AudioLevelDb = -1000;   // peak since the last figures at the volume, dBFS; -1000: no sound
  bool Muted = false;            // the sound is muted (or at volume 0): no level is heard
};

inline constexpr const char *AudioMutedFigure = "audio muted";

// The overlay's text, one figure per line.
QString FiguresText(const TFigures &figures);

// Pictures shown per second over about the last second, from the running count.
class TFrameRate {
public:
  // The count at `millisecondsNow` (a steady clock); returns the rate, -1 while unknown.
  double Add(int64_t millisecondsNow, int64_t shown);
  void Reset() { samples_.clear(); }

private:
  std::deque<std::pair<int64_t, int64_t>> samples_;
};

// The peak of the sound blocks the player hands over (16-bit samples), from its audio thread,
// read and restarted by the window.
class TAudioLevel {
public:
  void AddBlock(const uint8_t *samples, int bytes);
  // The peak since the last call in dBFS; -1000 when no sound came.
  double TakePeakDb();

private:
  std::atomic<int> peak_{-1};
};

class TFiguresOverlay : public QLabel {
  Q_OBJECT
public:
  explicit TFiguresOverlay(QWidget *panel);
  void Show(const TFigures &figures);
};

} // namespace ziv
