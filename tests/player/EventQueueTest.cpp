// The play thread's event queue, the notification ring and the dispatch of SDL's events.
#include <thread>

#include <gtest/gtest.h>

#include "player/engine/FFBasePlay.h"
#include "player/engine/PlayerList.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

TEST(EventQueueTest, AFullQueueKeepsTheNewestAndOneSlotFree) {
  TEventQueue queue;
  for (int i = 0; i < 130; ++i) queue.Put(WindowEvent(1, WindowExposedCode, i));
  std::vector<int> got;
  SDL_Event event;
  while (queue.Get(event)) got.push_back(event.window.data1);
  // Of the 130 events put in, 127 come out: 0, 1 and 2 gave way to newer ones, which leaves 3 to
  // 129.
  ASSERT_EQ(got.size(), 127u);
  EXPECT_EQ(got.front(), 3);
  EXPECT_EQ(got.back(), 129);
  // The count and both ends could still be right with one event repeated and another lost in
  // between, so each step is checked too.
  for (size_t i = 1; i < got.size(); ++i) ASSERT_EQ(got[i], got[i - 1] + 1);
}

TEST(EventQueueTest, ClearEmptiesAndRecordsTravelByValue) {
  // A session event carries the session's number beside its address, so the session it
  // names must be a real one.
  test::LoadPlayerLibraries();
  test::TTestPlayer player;
  TPlaySession *session = player.OpenSession();
  ASSERT_NE(session, nullptr);
  TEventQueue queue;
  queue.Put(SessionEvent(CloseRequestEventType, session));
  queue.Put(WindowEvent(7, WindowResizedCode, 640, 360));
  SDL_Event event;
  ASSERT_TRUE(queue.Get(event));
  // The types and the window code are compared with plain numbers, not with the constants the
  // events were built from, so a constant whose value changes fails here.
  EXPECT_EQ(event.type, 0x8002u);
  EXPECT_EQ(event.user.data1, session);
  // data2 is a pointer field that holds a plain number, so it is compared as an integer and must
  // not be dereferenced.
  EXPECT_EQ(uintptr_t(event.user.data2), uintptr_t(session->Number));
  ASSERT_TRUE(queue.Get(event));
  EXPECT_EQ(event.type, 0x200u);
  EXPECT_EQ(event.window.windowID, 7u);
  EXPECT_EQ(event.window.event, 5);
  EXPECT_EQ(event.window.data2, 360);
  EXPECT_FALSE(queue.Get(event));
  // The queue was drained just before, so Clear needs a new event to remove; otherwise the last
  // check would pass whatever Clear did.
  queue.Put(WindowEvent(7, WindowExposedCode));
  queue.Clear();
  EXPECT_FALSE(queue.Get(event));
}

// Drains the ring in the order it hands records out. A record of kind nkNone ends the loop like an
// empty ring does and is left out of the result.
std::vector<TNotifyRecord> TakeAll(TFFBasePlayer &player) {
  std::vector<TNotifyRecord> records;
  TNotifyRecord r;
  while (player.TakeNotification(r) && r.Kind != nkNone) records.push_back(r);
  return records;
}

// A position replaces the record before it only when that is a position as well: 10, 20, 30 leave
// just 30 with its own second value. A state in between keeps both positions, since folding across
// it would change the order.
TEST(NotificationRingTest, PositionsInARowFoldAndEveryStateIsKeptInOrder) {
  TFFBasePlayer player;
  const struct {
    const char *Name;
    std::vector<TNotifyRecord> Posted;
    std::vector<TNotifyRecord> Taken;
  } cases[] = {
      {"three positions then a state",
       {{nkPosition, 10, 1}, {nkPosition, 20, 2}, {nkPosition, 30, 3}, {nkState, psPause, 0}},
       {{nkPosition, 30, 3}, {nkState, psPause, 0}}},
      {"states in a row all arrive",
       {{nkState, psPlay, 0}, {nkState, psEnd, 0}, {nkState, psPlay, 0}, {nkState, psPause, 0}},
       {{nkState, psPlay, 0}, {nkState, psEnd, 0}, {nkState, psPlay, 0}, {nkState, psPause, 0}}},
      {"kinds alternate: nothing replaced",
       {{nkState, psPlay, 0}, {nkPosition, 5, 6}, {nkState, psPause, 0}, {nkPosition, 7, 8}},
       {{nkState, psPlay, 0}, {nkPosition, 5, 6}, {nkState, psPause, 0}, {nkPosition, 7, 8}}},
      {"a state then a quit", {{nkState, psEnd, 0}, {nkQuit, 0, 0}}, {{nkState, psEnd, 0}, {nkQuit, 0, 0}}},
  };
  for (const auto &c : cases) {
    player.ClearNotifications();
    for (const TNotifyRecord &r : c.Posted) player.PostNotification(r);
    // Looked at before the records are taken, because emptying the ring resets the event.
    EXPECT_TRUE(player.NotifyEvent.IsSet()) << c.Name;
    std::vector<TNotifyRecord> taken = TakeAll(player);
    // The loop below indexes the expected records by the number taken, so a different count has to
    // end the test here.
    ASSERT_EQ(taken.size(), c.Taken.size()) << c.Name;
    for (size_t i = 0; i < taken.size(); ++i) {
      EXPECT_EQ(taken[i].Kind, c.Taken[i].Kind) << c.Name << " #" << i;
      EXPECT_EQ(taken[i].Value1, c.Taken[i].Value1) << c.Name << " #" << i;
      EXPECT_EQ(taken[i].Value2, c.Taken[i].Value2) << c.Name << " #" << i;
    }
    EXPECT_FALSE(player.NotifyEvent.IsSet()) << c.Name << ": an empty ring is not signalled";
  }
}

// States and positions alternate, so nothing folds and the ring overflows. With a limit of 4, six
// records are posted, S0 P0 S1 P1 S2 P2, and S0 S1 S2 and one position remain: older positions are
// given up before any state.
TEST(NotificationRingTest, AHandlerThatNeverReturnsCostsPositionsFirstAndBoundedMemory) {
  TFFBasePlayer player;
  for (size_t i = 0; i + 1 < NotifyRecordLimit; ++i) {
    player.PostNotification({nkState, int64_t(i), 0});
    player.PostNotification({nkPosition, int64_t(i), 0});
  }
  std::vector<TNotifyRecord> taken = TakeAll(player);
  ASSERT_EQ(taken.size(), NotifyRecordLimit);
  for (size_t i = 0; i + 1 < taken.size(); ++i) {
    ASSERT_EQ(taken[i].Kind, nkState) << "#" << i;
    ASSERT_EQ(taken[i].Value1, int64_t(i)) << "#" << i;
  }
  EXPECT_EQ(taken.back().Kind, nkPosition);
  // With nothing but states, the oldest go.
  for (size_t i = 0; i < NotifyRecordLimit + 2; ++i) player.PostNotification({nkState, int64_t(i), 0});
  taken = TakeAll(player);
  ASSERT_EQ(taken.size(), NotifyRecordLimit);
  // Two states more than the limit were posted, so 0 and 1 are gone and 2 is the oldest left.
  EXPECT_EQ(taken.front().Value1, 2);
}

// PlayState follows every call, but without a handler a state leaves no record in the ring. A stop
// is the exception and arrives as nkQuit.
TEST(NotificationRingTest, PostStateWithoutOnStatePostsOnlyTheStopAsAQuit) {
  TFFBasePlayer player;
  player.PostState(psPlay);
  player.PostState(psPause);
  EXPECT_EQ(player.PlayState, psPause);
  EXPECT_TRUE(TakeAll(player).empty());
  player.PostState(psStop);
  std::vector<TNotifyRecord> taken = TakeAll(player);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].Kind, nkQuit);
  // The handler does nothing; its being set is enough for PostState to put psEnd in the ring,
  // which it would not have done before.
  player.OnState = [](TFFBaseComponent *, TPlayState) {};
  player.PostState(psEnd);
  taken = TakeAll(player);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].Kind, nkState);
  EXPECT_EQ(taken[0].Value1, psEnd);
}

// DispatchSDLEvent is handed an event and no player: it finds the existing players itself, so
// creating one in a test is enough to have it considered.
class DispatchTest : public testing::Test {
protected:
  void SetUp() override { test::StartDummySDL(); }
};

TEST_F(DispatchTest, AWindowEventReachesOnlyThePlayerWhoseSurfaceOwnsTheWindow) {
  TFFBasePlayer first, second, noSurface;
  first.RenderWindowID = 11;
  second.RenderWindowID = 12;
  // A matching window is not enough: SDL sends a size change along with a resize, and only the
  // resize is passed on. Window 0 reaches no one, not even the player whose RenderWindowID was
  // left unset.
  const struct {
    SDL_Event Event;
    bool First, Second;
  } cases[] = {
      {WindowEvent(12, WindowResizedCode, 320, 240), false, true},
      {WindowEvent(11, WindowExposedCode), true, false},
      {WindowEvent(11, SDL_WINDOWEVENT_SIZE_CHANGED, 320, 240), false, false},
      {WindowEvent(0, WindowExposedCode), false, false},
      {WindowEvent(99, WindowExposedCode), false, false},
  };
  for (const auto &c : cases) {
    DispatchSDLEvent(c.Event);
    SDL_Event got;
    for (auto [player, expected] : {std::pair{&first, c.First}, std::pair{&second, c.Second}}) {
      // One Get per case is enough: a second copy left in the queue would turn up in the next
      // case, where that player expects nothing.
      bool any = player->EventQueue.Get(got);
      EXPECT_EQ(any, expected) << "window " << c.Event.window.windowID;
      if (any) {
        EXPECT_EQ(got.window.windowID, c.Event.window.windowID);
        EXPECT_EQ(got.window.data1, c.Event.window.data1);
      }
    }
    EXPECT_FALSE(noSurface.EventQueue.Get(got));
  }
}

TEST_F(DispatchTest, AQuitAsksEveryPlayerToCloseItsSession) {
  test::TTestPlayer first, second;
  TPlaySession *session = first.OpenSession();
  SDL_Event quit{};
  quit.type = QuitEventType;
  DispatchSDLEvent(quit);
  SDL_Event got;
  ASSERT_TRUE(first.EventQueue.Get(got));
  EXPECT_EQ(got.type, CloseRequestEventType);
  EXPECT_EQ(got.user.data1, session);
  // A player without a session is asked too, with a null address, so whatever handles the request
  // has to expect null.
  ASSERT_TRUE(second.EventQueue.Get(got));
  EXPECT_EQ(got.type, CloseRequestEventType);
  EXPECT_EQ(got.user.data1, nullptr);
}

// Nothing is counted, as it depends on timing which events reach a player. The test passes if the
// dispatcher can walk the players while they are created and destroyed, without a crash or a
// deadlock.
TEST_F(DispatchTest, PlayersComeAndGoWhileEventsAreDispatched) {
  std::atomic<bool> stop{false};
  std::thread dispatcher([&] {
    SDL_Event quit{};
    quit.type = QuitEventType;
    while (!stop) {
      DispatchSDLEvent(WindowEvent(1, WindowExposedCode));
      DispatchSDLEvent(quit);
    }
  });
  for (int i = 0; i < 200; ++i) {
    TFFBasePlayer player;
    player.RenderWindowID = 1;
    SDL_Event got;
    // Emptying the queue here makes Get run against the dispatcher's Put on the same queue.
    while (player.EventQueue.Get(got)) {
    }
  }
  // Set before the join, which would otherwise wait forever. The loop above has no assertion that
  // could return early and destroy a thread still running.
  stop = true;
  dispatcher.join();
}

} // namespace
} // namespace ziv
