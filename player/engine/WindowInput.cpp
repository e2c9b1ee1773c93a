// Keys and mouse actions of the player's window on their way to the host.
#include "player/engine/FFBasePlay.h"

namespace ziv {

void TFFBasePlayer::PostWindowInput(const TWindowInput &input) {
  if (!OnWindowInput) return;
  TNotifyRecord record;
  record.Kind = nkInput;
  record.Input = input;
  PostNotification(record);
}

void TFFBasePlayer::DoWindowInput() {
  TWindowInput input = EventInput;
  if (TWindowInputEvent handler = OnWindowInput.Get()) handler(this, input);
}

} // namespace ziv
