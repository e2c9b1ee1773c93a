#pragma once
// Carries out what a key or mouse action in zivplay's window asks of the player, and shows
// what it did over the picture (and in the log, for a terminal and for scripts).
#include <atomic>
#include <cstdint>
#include <string>

#include "KeyBindings.h"
#include "player/FFPlay.h"

namespace ziv {

class TPlayerControls {
public:
  explicit TPlayerControls(TZIVadaru &player) : player_(player) {}
  // The input's length in microseconds, once it is open (0 or less: unknown).
  void SetDuration(int64_t duration) { duration_ = duration; }
  // On the main thread, where OnWindowInput runs.
  void Handle(const TWindowInput &input);
  bool QuitAsked() const { return quit_; }
  // Shows the text over the picture and logs it.
  void Tell(const std::string &text);

private:
  void Seek(int64_t target, int flags);
  void SeekBy(int64_t delta, int flags);
  void Chapter(int step);
  void Volume(int stepPercent);
  void Speed(double step);
  void CycleTrack(AVMediaType kind);

  TZIVadaru &player_;
  std::atomic<int64_t> duration_{0};
  // Where the last seek went: the next relative one starts there while it is under way.
  int64_t lastTarget_ = -1;
  std::atomic<bool> quit_{false};
};

} // namespace ziv
