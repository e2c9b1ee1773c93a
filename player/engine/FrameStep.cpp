// One picture on, while paused.
#include "player/engine/FFBasePlay.h"

namespace ziv {

void TFFBasePlayer::StepFrame() {
  std::lock_guard guard(sessionLock_);
  TPlaySession *s = Session;
  if (!s || sessionClosing_ || s->VideoStream < 0) return;
  // Playback runs until the next picture is shown; the refresh pauses it again there. A seek
  // asked for before keeps its target: the step shows the first picture of the new position.
  s->StepPending = 1;
  s->Step = 1;
  if (s->Paused) TogglePause(s);
}

} // namespace ziv
