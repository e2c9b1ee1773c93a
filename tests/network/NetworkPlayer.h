#pragma once
// A player of the network tests: TZIVadaru with its pictures handed to the test (no window),
// sound into the test's sound server, reconnect on, and a record of every picture shown with
// the time it was shown and its age (the test picture carries its send time).
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "player/FFPlay.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PlayerEvents.h"

namespace ziv::test {

using TSteadyTime = std::chrono::steady_clock::time_point;

struct TShownPicture {
  TSteadyTime Shown;
  // Age in ms by its send time; unset (INT64_MIN) where the band could not be read.
  int64_t AgeMs;
};

class TNetworkPlayer {
public:
  TNetworkPlayer();
  ~TNetworkPlayer();

  // Opens the address with the options (ffmpeg's "-name value" form); false with the reason.
  bool Open(const std::string &address, const std::string &options, std::string &error);
  // The pictures shown from `since` on.
  std::vector<TShownPicture> ShownSince(TSteadyTime since) const;
  // Waits until `count` pictures with a readable send time were shown from `since` on;
  // serves main-thread calls. The time of the last of them, or nothing.
  bool WaitForPictures(TSteadyTime since, int count, int milliseconds, TSteadyTime *when = nullptr);
  // Waits until a picture shown from `since` on is younger than maxAgeMs; its time in *when.
  bool WaitForFreshPicture(TSteadyTime since, int64_t maxAgeMs, int milliseconds,
                           TSteadyTime *when = nullptr);

  // Waits until a picture sent from `sentFrom` on (by its send time) is shown; its time in
  // *when. The pictures of a new connection, not what was left of the old one.
  bool WaitForPictureSentAfter(TSteadyTime sentFrom, int milliseconds, TSteadyTime *when = nullptr);
  // The last lines the player logged, for a failure's message.
  std::string LastLines(size_t count = 30) const;
  // Whether psPlay followed the first psLost.
  bool PlayAfterLost() const;

  TZIVadaru Player;
  TPlayerEvents Events{Player};
  TLogCapture Log;

private:
  void Receive(const THostPicture &picture);

  mutable std::mutex lock_;
  std::vector<TShownPicture> shown_;
};

// Milliseconds from a to b.
inline double MsBetween(TSteadyTime a, TSteadyTime b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}
// The median of the known ages of the pictures.
int64_t MedianAge(const std::vector<TShownPicture> &pictures);

} // namespace ziv::test
