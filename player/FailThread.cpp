// The failure thread of an open that failed: frees the session nobody waits for and
// reports the failure through OnOpenFailed.
#include "player/FFBasePlay.h"

namespace ziv {

TFailThread::TFailThread(TFFBasePlayer &player, bool waitOpen, TPlaySession *session)
    : player_(player), waitOpen_(waitOpen), session_(session) {}

void TFailThread::Launch(TFFBasePlayer &player, bool waitOpen, TPlaySession *session) {
  try {
    StartFreeOnTerminate(
        std::unique_ptr<TEngineThread>(new TFailThread(player, waitOpen, session)));
  } catch (const std::exception &e) {
    GetLogger()->LogFmt(&player, llError, "Open failure thread: %s", e.what());
    player.OpenPending = false;
  }
}

void TFailThread::Execute() {
  // The stream close joins the demux thread that started this one and is ending now.
  if (!waitOpen_) player_.FreeSession(session_);
  player_.DeliverEvent(&TFFBasePlayer::DoOpenFailed, "OnOpenFailed");
}

} // namespace ziv
