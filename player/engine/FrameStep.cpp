// One picture on, while paused.
#include "player/engine/FFBasePlay.h"

namespace ziv {

void TFFBasePlayer::StepFrame() {}

} // namespace ziv
