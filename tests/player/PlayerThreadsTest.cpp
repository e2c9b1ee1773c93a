// The engine's threads: event delivery on the main or the delivery thread, the play thread's
// events, refreshes and close, a quit for every player, and the SDL event thread.
#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "binding/MyUtils.h"
#include "player/engine/FFBasePlay.h"
#include "player/engine/PlayerList.h"
#include "player/window/SDLLoader.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

// What OnState saw: the states in order and the threads they arrived on.
struct TStateLog {
  std::mutex Lock;
  std::vector<TPlayState> States;
  std::set<uint32_t> Threads;
  void Attach(TFFBasePlayer &player) {
    player.OnState = [this](TFFBaseComponent *, TPlayState state) {
      std::lock_guard guard(Lock);
      States.push_back(state);
      Threads.insert(CurrentThreadId());
    };
  }
  bool Saw(TPlayState state) {
    std::lock_guard guard(Lock);
    return std::find(States.begin(), States.end(), state) != States.end();
  }
};

class PlayerThreadsTest : public testing::Test {
protected:
  void SetUp() override { test::StartDummySDL(); }
  // Starts playback of the player's session as the engine does once the input is open.
  void StartPlayback(test::TTestPlayer &player) {
    player.EventThread = TFFEventThread::Launch(player);
    player.PlayThreadStarted = false;
    ASSERT_TRUE(TPlayThread::Launch(player));
    ASSERT_TRUE(test::WaitUntil([&] { return player.PlayThreadStarted.load(); }));
  }
};

TEST_F(PlayerThreadsTest, OnStateRunsOnTheMainThreadOnlyWhenAsked) {
  for (bool mainThread : {true, false}) {
    test::TTestPlayer player;
    TStateLog log;
    log.Attach(player);
    player.TriggerEventInMainThread = mainThread;
    player.EventThread = TFFEventThread::Launch(player);
    player.PostState(psPlay);
    ASSERT_TRUE(test::WaitUntil([&] { return log.Saw(psPlay); })) << mainThread;
    player.PostState(psStop); // the delivery thread ends after delivering it
    ASSERT_TRUE(test::WaitUntil([&] { return log.Saw(psStop) && player.EventThread->Finished(); }));
    std::lock_guard guard(log.Lock);
    EXPECT_EQ(log.States, (std::vector<TPlayState>{psPlay, psStop}));
    ASSERT_EQ(log.Threads.size(), 1u);
    if (mainThread)
      EXPECT_EQ(*log.Threads.begin(), MainThreadId());
    else
      EXPECT_NE(*log.Threads.begin(), MainThreadId());
  }
}

TEST_F(PlayerThreadsTest, PositionsReachOnPositionThenOnPosition2) {
  test::TTestPlayer player;
  std::mutex lock;
  std::vector<std::string> calls;
  player.OnPosition = [&](TFFBaseComponent *, int64_t pts) {
    std::lock_guard guard(lock);
    calls.push_back("1:" + std::to_string(pts));
  };
  player.OnPosition2 = [&](TFFBaseComponent *, int64_t pts, int64_t bytes) {
    std::lock_guard guard(lock);
    calls.push_back("2:" + std::to_string(pts) + "/" + std::to_string(bytes));
  };
  player.EventThread = TFFEventThread::Launch(player);
  player.PostNotification({nkPosition, 1500000, 4096});
  ASSERT_TRUE(test::WaitUntil([&] {
    std::lock_guard guard(lock);
    return calls.size() == 2;
  }));
  std::lock_guard guard(lock);
  EXPECT_EQ(calls, (std::vector<std::string>{"1:1500000", "2:1500000/4096"}));
}

TEST_F(PlayerThreadsTest, ATerminatedDeliveryThreadStillReportsTheStop) {
  test::TTestPlayer player;
  TStateLog log;
  log.Attach(player);
  player.EventThread = TFFEventThread::Launch(player);
  player.PostState(psPlay);
  ASSERT_TRUE(test::WaitUntil([&] { return log.Saw(psPlay); }));
  player.FreeEventThread(); // as the next open does; delivered on the main thread meanwhile
  EXPECT_TRUE(log.Saw(psStop));
}

TEST_F(PlayerThreadsTest, PlayThreadRefreshesHandlesEventsAndClosesOnRequest) {
  test::TTestPlayer player;
  TStateLog log;
  log.Attach(player);
  TPlaySession *session = player.OpenSession();
  player.RenderWindowID = 5;
  StartPlayback(player);
  ASSERT_TRUE(test::WaitUntil([&] { return log.Saw(psPlay) && player.Refreshes > 3; }));
  EXPECT_FALSE(player.PlayThreadDoneEvent->IsSet());

  DispatchSDLEvent(WindowEvent(5, WindowResizedCode, 320, 200));
  ASSERT_TRUE(test::WaitUntil([&] { return player.ScreenWidth == 320; }));
  EXPECT_EQ(player.ScreenHeight, 200);
  EXPECT_EQ(session->Width, 320);
  EXPECT_EQ(session->Height, 200);

  player.RequestClose(session);
  ASSERT_TRUE(test::WaitUntil([&] { return player.PlayThreadDoneEvent->IsSet(); }));
  EXPECT_EQ(player.Session, nullptr);
  EXPECT_EQ(player.IoSession, nullptr);
  EXPECT_EQ(player.PlayState, psStop);
  ASSERT_TRUE(test::WaitUntil([&] { return log.Saw(psStop); }));
}

// A stop that waits asks again while the play thread is slow to take its request: what is
// left over of those requests belongs to that playback, not to the next one (whose record may
// even have the same address).
TEST_F(PlayerThreadsTest, CloseRequestsLeftOverFromAPlaybackLeaveTheNextOneAlone) {
  test::TTestPlayer player;
  TPlaySession *first = player.OpenSession();
  StartPlayback(player);
  // Asked twice under PlayLock, as the stop's wait asks: the record cannot go in between.
  ASSERT_EQ(player.AcquirePlayLock(-1), PlayLockAcquired);
  player.RequestClose(first);
  player.RequestClose(first);
  player.ReleasePlayLock();
  ASSERT_TRUE(test::WaitUntil([&] { return player.PlayThreadDoneEvent->IsSet(); }));
  TPlaySession *second = player.OpenSession();
  StartPlayback(player);
  int refreshes = player.Refreshes;
  ASSERT_TRUE(test::WaitUntil([&] { return player.Refreshes > refreshes + 3; }));
  EXPECT_EQ(player.Session, second);
  EXPECT_FALSE(player.PlayThreadDoneEvent->IsSet());
  player.Stop(true);
  EXPECT_EQ(player.Session, nullptr);
}

// A window's close or a quit comes from the SDL event thread at any moment, also while a
// playback frees its session: the record must not be read once it is gone (the address
// sanitizer sees such a read; without it this is a smoke test of the same race).
TEST_F(PlayerThreadsTest, QuitsFromTheEventThreadWhilePlaybacksComeAndGo) {
  test::TTestPlayer player;
  std::atomic<bool> done{false};
  std::thread events([&] {
    SDL_Event quit{};
    quit.type = QuitEventType;
    while (!done) {
      DispatchSDLEvent(quit);
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 40; ++i) {
    player.OpenSession();
    StartPlayback(player);
    player.Stop(true);
    EXPECT_EQ(player.Session, nullptr);
  }
  done = true;
  events.join();
}

TEST_F(PlayerThreadsTest, APausedSessionIsRefreshedOnlyWhenARedrawIsAsked) {
  test::TTestPlayer player;
  TPlaySession *session = player.OpenSession();
  session->Paused = 1;
  StartPlayback(player);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(player.Refreshes, 0);
  player.RequestRefresh(session);
  ASSERT_TRUE(test::WaitUntil([&] { return player.Refreshes > 0; }));
  player.Stop(true);
  EXPECT_EQ(player.Session, nullptr);
  EXPECT_TRUE(player.PlayThreadDoneEvent->IsSet());
}

TEST_F(PlayerThreadsTest, AQuitClosesEveryPlayersPlayback) {
  test::TTestPlayer first, second;
  TStateLog firstLog, secondLog;
  firstLog.Attach(first);
  secondLog.Attach(second);
  first.OpenSession();
  second.OpenSession();
  StartPlayback(first);
  StartPlayback(second);
  SDL_Event quit{};
  quit.type = QuitEventType;
  DispatchSDLEvent(quit);
  ASSERT_TRUE(test::WaitUntil([&] {
    return first.PlayThreadDoneEvent->IsSet() && second.PlayThreadDoneEvent->IsSet() &&
           firstLog.Saw(psStop) && secondLog.Saw(psStop);
  }));
  EXPECT_EQ(first.Session, nullptr);
  EXPECT_EQ(second.Session, nullptr);
}

// A refresh that fails: the play thread logs it, closes the session and ends normally.
class TFailingPlayer : public test::TTestPlayer {
public:
  void VideoRefresh(TPlaySession &, double &) override { throw std::runtime_error("no picture"); }
};

TEST_F(PlayerThreadsTest, AnExceptionInThePlayThreadIsLoggedAndClosesTheSession) {
  test::TLogCapture capture;
  TFailingPlayer player;
  TStateLog log;
  log.Attach(player);
  player.OpenSession();
  StartPlayback(player);
  ASSERT_TRUE(test::WaitUntil([&] { return player.PlayThreadDoneEvent->IsSet(); }));
  EXPECT_TRUE(capture.WaitFor("PlayThread Exception: no picture"));
  EXPECT_EQ(player.Session, nullptr);
  ASSERT_TRUE(test::WaitUntil([&] { return log.Saw(psStop); }));
  bool fatal = false;
  for (const test::TCapturedLine &line : capture.Lines())
    if (line.Text.find("PlayThread Exception") != std::string::npos) fatal = line.Level == llFatal;
  EXPECT_TRUE(fatal);
}

TEST_F(PlayerThreadsTest, AFailedOpenFreesTheSessionAndReportsOnOpenFailed) {
  for (bool mainThread : {true, false}) {
    test::TTestPlayer player;
    player.TriggerEventInMainThread = mainThread;
    std::unique_ptr<TPlaySession> created;
    ASSERT_EQ(NewPlaySession(player, false, created), 0);
    TPlaySession *session = player.AdoptSession(std::move(created));
    std::atomic<uint32_t> thread{0};
    player.OnOpenFailed = [&](TFFBaseComponent *sender) {
      EXPECT_EQ(sender, &player);
      thread = CurrentThreadId();
    };
    player.OpenPending = true;
    TFailThread::Launch(player, false, session);
    ASSERT_TRUE(test::WaitUntil([&] { return !player.OpenPending; }));
    EXPECT_EQ(player.IoSession, nullptr) << "nobody waited for the open: the session is freed";
    EXPECT_EQ(thread == MainThreadId(), mainThread);
  }
}

TEST_F(PlayerThreadsTest, StopWithoutASessionCancelsAnOpenInProgress) {
  test::TTestPlayer player;
  std::unique_ptr<TPlaySession> created;
  ASSERT_EQ(NewPlaySession(player, false, created), 0);
  TPlaySession *session = player.AdoptSession(std::move(created));
  player.IoStartTime = av_gettime_relative();
  player.Stop(true);
  EXPECT_EQ(player.IoStartTime, 0);
  EXPECT_EQ(session->AbortRequest, 1);
}

TEST_F(PlayerThreadsTest, TheSDLEventThreadStopsBeforeSDLQuits) {
  EnsureSDLEventThread();
  EXPECT_TRUE(SDLEventThreadRunning());
  EnsureSDLEventThread(); // one per process
  TSDLLoader::Instance()->Leave(nullptr);
  EXPECT_FALSE(SDLEventThreadRunning());
}

TEST(SDLEventThreadTest, ExposedWindowsReachTheirOwnPlayers) {
  test::LoadPlayerLibraries();
  test::EnsureDisplay();
  static const int user = 0;
  TSDLLoader *loader = TSDLLoader::Instance();
  loader->Leave(nullptr);
  ASSERT_TRUE(loader->Start(&user, "dummy", true, "x11")) << loader->LastError;
  TFFBasePlayer first, second;
  SDL_Window *windows[2];
  for (SDL_Window *&w : windows) {
    w = SDL_CreateWindow("lumacap test", 0, 0, 160, 120, SDL_WINDOW_SHOWN);
    ASSERT_NE(w, nullptr) << SDL_GetError();
  }
  first.RenderWindowID = SDL_GetWindowID(windows[0]);
  second.RenderWindowID = SDL_GetWindowID(windows[1]);
  EnsureSDLEventThread();
  std::vector<SDL_Event> got[2];
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        SDL_Event e;
        while (first.EventQueue.Get(e)) got[0].push_back(e);
        while (second.EventQueue.Get(e)) got[1].push_back(e);
        return !got[0].empty() && !got[1].empty();
      },
      10000));
  StopSDLEventThread();
  for (int i = 0; i < 2; ++i)
    for (const SDL_Event &e : got[i]) {
      EXPECT_EQ(e.window.windowID, SDL_GetWindowID(windows[i]));
      EXPECT_TRUE(e.window.event == WindowExposedCode || e.window.event == WindowResizedCode);
    }
  for (SDL_Window *w : windows) SDL_DestroyWindow(w);
  loader->Leave(nullptr);
}

} // namespace
} // namespace ziv
