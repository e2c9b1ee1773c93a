// A host calls the player from inside its event handlers: Open, Stop and seeks from
// OnFileOpen, OnState, OnPosition and OnOpenFailed, on the main thread and on the delivery
// threads, for waited and unwaited opens. None of them may deadlock, and the playback ends up
// as the last call asked. The events that are promised to the main thread arrive there, also
// while the main thread waits inside Open and Stop (TPlayerEvents checks every one).
#include <gtest/gtest.h>

#include "binding/MyUtils.h"
#include "tests/support/PlayerEvents.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

enum THandler { hFileOpen, hPlay, hEnd, hStop, hPosition, hOpenFailed };
enum TAction { aOpenNext, aStopWaited, aStopUnwaited, aSeekWaited, aTogglePause };

struct THandlerCase {
  const char *Name;
  THandler Handler;
  TAction Action;
  bool WaitOpen;
  bool MainThread;
};

const THandlerCase HandlerCases[] = {
    {"OpenFromPlay", hPlay, aOpenNext, true, true},
    {"OpenFromPlayUnwaited", hPlay, aOpenNext, false, true},
    {"OpenFromEnd", hEnd, aOpenNext, true, true},
    {"OpenFromStop", hStop, aOpenNext, false, true},
    {"OpenFromFileOpen", hFileOpen, aOpenNext, true, true},
    {"OpenFromFileOpenUnwaited", hFileOpen, aOpenNext, false, true},
    {"OpenFromOpenFailed", hOpenFailed, aOpenNext, false, true},
    {"OpenFromPosition", hPosition, aOpenNext, false, true},
    {"StopFromFileOpen", hFileOpen, aStopWaited, true, true},
    {"StopFromFileOpenUnwaited", hFileOpen, aStopWaited, false, true},
    {"StopFromPlay", hPlay, aStopWaited, false, true},
    {"StopFromPosition", hPosition, aStopUnwaited, false, true},
    {"SeekFromPosition", hPosition, aSeekWaited, false, true},
    {"PauseFromPlay", hPlay, aTogglePause, false, true},
    // Handlers on the delivery threads themselves.
    {"OpenFromPlayOnTheDeliveryThread", hPlay, aOpenNext, false, false},
    {"OpenFromEndOnTheDeliveryThread", hEnd, aOpenNext, true, false},
    {"StopFromPlayOnTheDeliveryThread", hPlay, aStopWaited, false, false},
    {"StopFromFileOpenOnTheDemuxThread", hFileOpen, aStopWaited, false, false},
    {"OpenFromOpenFailedOnTheFailureThread", hOpenFailed, aOpenNext, false, false},
};

class HandlerCallsTest : public testing::TestWithParam<THandlerCase> {
protected:
  void SetUp() override {
    test::PreparePlayback();
    player.DisableDisplay = true;
    player.SetAudioDriver("pulseaudio");
    first = test::SineFile("wav", "-c:a pcm_s16le", 1.0, 440);
    second = test::SineFile("wav", "-c:a pcm_s16le", 3.0, 880);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
  }
  TZIVadaru player;
  std::string first, second;
};

TEST_P(HandlerCallsTest, TheCallReturnsAndThePlaybackDoesWhatItAsked) {
  const THandlerCase &c = GetParam();
  test::TWatchdog watchdog(c.Name, 60);
  player.TriggerEventInMainThread = c.MainThread;
  test::TPlayerEvents events(player);
  std::atomic<bool> acted{false}, returned{false};
  std::atomic<bool> openResult{false};
  auto act = [&] {
    if (acted.exchange(true)) return;
    switch (c.Action) {
    case aOpenNext:
      openResult = player.Open(second, 0, false, c.WaitOpen);
      break;
    case aStopWaited:
      player.Stop(true);
      break;
    case aStopUnwaited:
      player.Stop(false);
      break;
    case aSeekWaited:
      player.SeekTo(0, true, 500000);
      break;
    case aTogglePause:
      player.TogglePause();
      break;
    }
    returned = true;
  };
  // The recorder's handlers stay; the case's call runs after them.
  auto onState = player.OnState.Get();
  player.OnState = [&, onState](TFFBaseComponent *sender, TPlayState state) {
    onState(sender, state);
    if ((c.Handler == hPlay && state == psPlay) || (c.Handler == hEnd && state == psEnd) ||
        (c.Handler == hStop && state == psStop))
      act();
  };
  auto onFileOpen = player.OnFileOpen.Get();
  player.OnFileOpen = [&, onFileOpen](TFFBaseComponent *sender, int64_t d, int w, int h, int &sw,
                                      int &sh) {
    onFileOpen(sender, d, w, h, sw, sh);
    if (c.Handler == hFileOpen) act();
  };
  auto onOpenFailed = player.OnOpenFailed.Get();
  player.OnOpenFailed = [&, onOpenFailed](TFFBaseComponent *sender) {
    onOpenFailed(sender);
    if (c.Handler == hOpenFailed) act();
  };
  player.OnPosition = [&](TFFBaseComponent *, int64_t) {
    if (c.Handler == hPosition) act();
  };

  std::string input = c.Handler == hOpenFailed ? std::string("/nonexistent/input.wav") : first;
  bool opened = player.Open(input, 0, false, c.WaitOpen);
  ASSERT_EQ(opened, c.Handler != hOpenFailed || !c.WaitOpen) << player.LastErrorMessage();
  if (c.Handler == hStop) {
    ASSERT_TRUE(events.WaitForState(psPlay));
    player.Stop(true);
  }
  ASSERT_TRUE(test::WaitUntil([&] { return returned.load(); }, 20000)) << "the call did not return";

  switch (c.Action) {
  case aOpenNext: {
    EXPECT_TRUE(openResult) << player.LastErrorMessage();
    // The second input plays: its open and its own psPlay arrive, and its 3 s length.
    ASSERT_TRUE(test::WaitUntil([&] { return events.Duration > 2000000; }, 20000));
    int plays = events.Count(psPlay);
    // The first input never played when its open handlers replaced it.
    bool firstPlayed = c.Handler != hOpenFailed && c.Handler != hFileOpen;
    ASSERT_TRUE(events.WaitForState(psPlay, firstPlayed ? 2 : 1, 20000))
        << "plays " << plays << ", states " << testing::PrintToString(events.States())
        << ", session " << player.Session.load() << ", open pending " << player.OpenPending;
    EXPECT_EQ(std::string(player.FileName), second);
    // Every earlier playback was reported as stopped before the new one played.
    std::vector<TPlayState> states = events.States();
    int playing = 0;
    for (TPlayState s : states) {
      if (s == psPlay) ++playing;
      if (s == psStop) --playing;
      EXPECT_LE(playing, 1) << "a psPlay without the psStop of the playback before it";
    }
    break;
  }
  case aStopWaited:
  case aStopUnwaited:
    ASSERT_TRUE(test::WaitUntil([&] { return player.Session == nullptr; }, 20000));
    EXPECT_TRUE(events.WaitForState(psStop));
    EXPECT_EQ(player.PlayState, psStop);
    break;
  case aSeekWaited:
  case aTogglePause:
    EXPECT_NE(player.Session, nullptr);
    break;
  }
  player.Stop(true);
  EXPECT_EQ(player.Session, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, HandlerCallsTest, testing::ValuesIn(HandlerCases),
                         [](const testing::TestParamInfo<THandlerCase> &info) {
                           return info.param.Name;
                         });

// Open and a waited Stop serve the handed-over calls while they wait: the events of the
// playback they end arrive on the main thread during the wait, none later on another.
TEST(MainThreadDeliveryTest, EventsDuringWaitsRunOnTheMainThread) {
  test::PreparePlayback();
  TZIVadaru player;
  player.DisableDisplay = true;
  player.SetAudioDriver("pulseaudio");
  test::TPlayerEvents events(player);
  std::string file = test::SineFile("wav", "-c:a pcm_s16le", 3.0, 440);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(player.Open(file, 0, false, i % 2 == 0)) << player.LastErrorMessage();
    ASSERT_TRUE(events.WaitForState(psPlay, i + 1));
    if (i % 2 == 0) player.Stop(true);
  }
  player.Stop(true);
  ASSERT_TRUE(events.WaitForState(psStop, 5));
  for (size_t i = 0; i < events.States().size(); ++i)
    EXPECT_EQ(events.StateThreadOf(events.States()[i]), MainThreadId());
}

} // namespace
} // namespace ziv
