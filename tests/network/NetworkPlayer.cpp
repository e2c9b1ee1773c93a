/*
 * Records each new picture the player hands over with its time and age, and lets a test wait on
 * that record. Receive fills shown_ under lock_; the waits poll copies of it from ShownSince, so a
 * picture that arrived before the wait began counts too if it lies after the given start. Pictures
 * with an unreadable send time stay in the record with age INT64_MIN and are passed over by the
 * waits and the median.
 */
#include "tests/network/NetworkPlayer.h"

#include <algorithm>
#include <climits>

#include "tests/support/LiveSource.h"
#include "tests/support/PlayerTestSupport.h"

namespace ziv::test {

TNetworkPlayer::TNetworkPlayer() {
  PreparePlayback();
  Player.SetAudioDriver("pulseaudio");
  Player.Reconnect = true;
  Player.HostPictureFormat = THostPictureFormat::YUV420P;
  Player.HostWindowResized(640, 360);
  Player.OnHostPicture = [this](TFFBaseComponent *, std::shared_ptr<const THostPicture> picture) {
    if (picture && picture->NewPicture && !picture->Visualisation) Receive(*picture);
  };
}

TNetworkPlayer::~TNetworkPlayer() {
  // The handler uses lock_ and shown_, which are destroyed before Player, so playback is stopped
  // and the handler removed while both still exist.
  Player.Stop(true);
  Player.OnHostPicture = nullptr;
}

bool TNetworkPlayer::Open(const std::string &address, const std::string &options,
                          std::string &error) {
  if (!options.empty() && !Player.ParseOptions(options)) {
    error = "options refused: " + Player.LastErrorMessage();
    return false;
  }
  if (!Player.Open(address, 0, false)) {
    error = Player.LastErrorMessage();
    return false;
  }
  return true;
}

void TNetworkPlayer::Receive(const THostPicture &picture) {
  uint32_t sent = 0;
  int64_t age = ReadSendTime(picture.Data[0], picture.LineSize[0], picture.Width, picture.Height, sent)
                    ? PictureAgeMs(sent)
                    : INT64_MIN;
  // The age is worked out before locking, so waiting tests are not held up by it. The time is
  // taken under the lock, which keeps shown_ in order of time.
  std::lock_guard guard(lock_);
  shown_.push_back({std::chrono::steady_clock::now(), age});
}

std::vector<TShownPicture> TNetworkPlayer::ShownSince(TSteadyTime since) const {
  std::lock_guard guard(lock_);
  std::vector<TShownPicture> pictures;
  for (const TShownPicture &p : shown_)
    if (p.Shown >= since) pictures.push_back(p);
  return pictures;
}

bool TNetworkPlayer::WaitForPictures(TSteadyTime since, int count, int milliseconds,
                                     TSteadyTime *when) {
  return WaitUntil([&] {
    // Counting starts afresh at each poll, over the whole record since the start. With a count of
    // 30, *when is the time of the 30th readable picture; a count below 1 is never met.
    int seen = 0;
    for (const TShownPicture &p : ShownSince(since))
      if (p.AgeMs != INT64_MIN && ++seen == count) {
        if (when) *when = p.Shown;
        return true;
      }
    return false;
  }, milliseconds);
}

bool TNetworkPlayer::WaitForFreshPicture(TSteadyTime since, int64_t maxAgeMs, int milliseconds,
                                         TSteadyTime *when) {
  return WaitUntil([&] {
    for (const TShownPicture &p : ShownSince(since))
      if (p.AgeMs != INT64_MIN && p.AgeMs < maxAgeMs) {
        if (when) *when = p.Shown;
        return true;
      }
    return false;
  }, milliseconds);
}

bool TNetworkPlayer::WaitForPictureSentAfter(TSteadyTime sentFrom, int milliseconds,
                                             TSteadyTime *when) {
  // The send time is read in whole ms from another clock: a little slack.
  const auto slack = std::chrono::milliseconds(20);
  return WaitUntil([&] {
    // Shown time less age gives the send time. A picture shown 500 ms after sentFrom with age 515
    // was sent 15 ms before it and passes with the slack; with age 530 it does not. INT64_MIN is
    // ruled out first, as it is no age to subtract.
    for (const TShownPicture &p : ShownSince(sentFrom))
      if (p.AgeMs != INT64_MIN && p.Shown - std::chrono::milliseconds(p.AgeMs) + slack >= sentFrom) {
        if (when) *when = p.Shown;
        return true;
      }
    return false;
  }, milliseconds);
}

std::string TNetworkPlayer::LastLines(size_t count) const {
  std::vector<TCapturedLine> lines = Log.Lines();
  std::string text;
  // The comparison comes first because the sizes are unsigned: 50 lines with count 30 start at 20,
  // while 10 lines start at 0.
  for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
    text += lines[i].Line + "\n";
  return text;
}

bool TNetworkPlayer::PlayAfterLost() const {
  std::vector<TPlayState> states = Events.States();
  auto lost = std::find(states.begin(), states.end(), psLost);
  return lost != states.end() && std::find(lost, states.end(), psPlay) != states.end();
}

int64_t MedianAge(const std::vector<TShownPicture> &pictures) {
  std::vector<int64_t> ages;
  for (const TShownPicture &p : pictures)
    if (p.AgeMs != INT64_MIN) ages.push_back(p.AgeMs);
  if (ages.empty()) return INT64_MIN;
  // Only the middle element needs its sorted place. For an even number it is the upper of the two:
  // 10, 20, 30, 40 give 30.
  std::nth_element(ages.begin(), ages.begin() + ptrdiff_t(ages.size() / 2), ages.end());
  return ages[ages.size() / 2];
}

} // namespace ziv::test
