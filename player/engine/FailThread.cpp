// The failure thread of an open that failed: frees the session nobody waits for and
// reports the failure through OnOpenFailed.
#include "player/engine/FFBasePlay.h"

namespace ziv {

TFailThread::TFailThread(TFFBasePlayer &player, bool waitOpen, TPlaySession *session)
    : TEngineThread(FailThreadName), player_(player), waitOpen_(waitOpen), session_(session) {}

void TFailThread::Launch(TFFBasePlayer &player, bool waitOpen, TPlaySession *session) {
  // Counted before it exists: the player's destruction waits until the thread is done.
  player.FailThreadsRunning += 1;
  try {
    StartFreeOnTerminate(
        std::unique_ptr<TEngineThread>(new TFailThread(player, waitOpen, session)));
  } catch (const std::exception &e) {
    GetLogger()->LogFmt(&player, llError, "Open failure thread: %s", e.what());
    player.OpenPending = false;
    player.FailThreadsRunning -= 1;
  }
}

void TFailThread::Execute() {
  try {
    // The stream close joins the demux thread that started this one and is ending now.
    if (!waitOpen_) player_.FreeSession(session_);
    player_.DeliverEvent(&TFFBasePlayer::DoOpenFailed, "OnOpenFailed");
  } catch (...) {
    player_.OpenPending = false;
  }
  player_.FailThreadsRunning -= 1; // the last touch: the player may be gone right after it
}

} // namespace ziv
