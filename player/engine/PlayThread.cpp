// The play thread: engine events and the video refresh of one playback, under PlayLock.
#include <cmath>

#include "player/audio/AudioOutput.h"
#include "player/engine/FFBasePlay.h"

namespace ziv {

bool TPlayThread::Launch(TFFBasePlayer &player) {
  // Reset before the thread exists, so that a Stop right after the start waits for it.
  player.PlayThreadDoneEvent->ResetEvent();
  player.playThreadFor_ = nullptr; // from here on the thread itself sets the done event
  try {
    StartFreeOnTerminate(std::unique_ptr<TEngineThread>(new TPlayThread(player)));
    return true;
  } catch (const std::exception &e) {
    player.PlayThreadDoneEvent->SetEvent();
    GetLogger()->LogFmt(&player, llError, "%s%s", PlayThreadExceptionText, e.what());
    return false;
  }
}

TPlayThread::TPlayThread(TFFBasePlayer &player)
    : TEngineThread(PlayThreadName), player_(player), done_(player.PlayThreadDoneEvent) {}

void TPlayThread::Execute() {
  try {
    TFFBasePlayer::TWorkerMark mark(&player_);
    player_.PostPlayStarted();
    try {
      EventLoop();
    } catch (const std::exception &e) {
      GetLogger()->Log(&player_, llFatal, std::string(PlayThreadExceptionText) + e.what());
      CloseUnderPlayLock();
    } catch (...) {
      GetLogger()->Log(&player_, llFatal, std::string(PlayThreadExceptionText) + "unknown exception");
      CloseUnderPlayLock();
    }
    player_.PostState(psStop);
  } catch (...) {
    // Whatever happened, the done event below must be set.
  }
  // SDL keeps per-thread data (its error text) for threads it did not make: this thread's
  // goes with it, while SDL is certainly still loaded.
  if (SDL_TLSCleanup) SDL_TLSCleanup();
  done_->SetEvent(); // the very last touch: the player may be gone right after it
}

void TPlayThread::CloseUnderPlayLock() {
  if (player_.AcquirePlayLock(-1) != PlayLockAcquired) return;
  struct TRelease {
    TFFBasePlayer &Player;
    ~TRelease() { Player.ReleasePlayLock(); }
  } release{player_};
  player_.CloseSession();
}

namespace {
// Holds PlayLock for one scope once acquired.
class TPlayLockHold {
public:
  explicit TPlayLockHold(TFFBasePlayer &player)
      : player_(player), held_(player.AcquirePlayLock(-1) == PlayLockAcquired) {}
  ~TPlayLockHold() {
    if (held_) player_.ReleasePlayLock();
  }
  bool Held() const { return held_; }

private:
  TFFBasePlayer &player_;
  bool held_;
};
} // namespace

void TPlayThread::EventLoop() {
  player_.PlayThreadStarted = true;
  while (!AppTerminating) {
    SDL_Event event;
    if (!WaitForEvent(event)) return;
    bool closed = false;
    {
      TPlayLockHold lock(player_);
      if (!lock.Held()) return;
      TPlaySession *session = player_.Session;
      if (!session) {
        player_.CloseSession();
        return;
      }
      HandleEvent(*session, event, closed);
    }
    if (closed || !player_.Session) return;
  }
}

bool TPlayThread::WaitForEvent(SDL_Event &event) {
  double delay = 0.0;
  for (;;) {
    if (AppTerminating) return false;
    if (player_.EventQueue.Get(event)) return true;
    if (delay > 0.0) player_.EventQueue.WaitFor(delay);
    // With no window there is nothing to draw on time: the steps only watch the sound output
    // and the clock, and waking a hundred times a second would cost more than the sound.
    delay = player_.DisableDisplay ? IdleRefreshPeriod : RefreshPeriod;
    if (!player_.Session) return false;
    TPlayLockHold lock(player_);
    if (!lock.Held()) return false;
    // Read under the lock: a Stop that closes the session itself does so holding it.
    TPlaySession *session = player_.Session;
    if (!session) return false;
    WatchAudioOutput(player_, *session);
    if (!session->Paused || session->ForceRefresh || session->SeekWhilePaused ||
        session->StartPaused)
      player_.VideoRefresh(*session, delay);
  }
}

void TPlayThread::HandleEvent(TPlaySession &session, const SDL_Event &event, bool &closed) {
  switch (event.type) {
  case CloseRequestEventType:
    // A request made for an earlier playback (a stop that came after its close began) is not
    // this one's to act on.
    if (event.user.data1 != &session || uintptr_t(event.user.data2) != session.Number) break;
    [[fallthrough]];
  case QuitEventType:
    player_.CloseSession();
    closed = true;
    break;
  case WindowEventType:
    if (event.window.event == WindowResizedCode) {
      player_.ScreenWidth = event.window.data1;
      player_.ScreenHeight = event.window.data2;
      session.Width = event.window.data1;
      session.Height = event.window.data2;
      // Made again at the new size by the next visualisation step.
      session.VisualTexture.reset();
      session.ForceRefresh = 1;
    } else if (event.window.event == WindowExposedCode) {
      session.ForceRefresh = 1;
    }
    break;
  case CustomEventType:
    player_.HandleCustomEvent(session, event);
    break;
  case RefreshRequestEventType:
  case RedrawEventType:
    session.ForceRefresh = 1;
    break;
  default:
    break;
  }
}

} // namespace ziv
