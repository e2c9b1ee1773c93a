#pragma once
// A key or mouse action in the player's own window, handed to the host (OnWindowInput) so
// that it can bind keys as it likes; the player itself binds none.
#include <cstdint>
#include <functional>
#include <string>

#include "binding/FFBaseComponent.h"

namespace ziv {

enum TWindowInputKind : int32_t { wiKey, wiButton, wiDoubleClick, wiWheel };

// Modifier bits of TWindowInput::Modifiers.
inline constexpr int WindowInputShift = 1;
inline constexpr int WindowInputCtrl = 2;
inline constexpr int WindowInputAlt = 4;

struct TWindowInput {
  TWindowInputKind Kind = wiKey;
  // wiKey: SDL's key code (SDLK_SPACE, SDLK_LEFT, 'f'...) and its name ("Space", "Left", "F").
  int32_t Key = 0;
  std::string KeyName;
  int32_t Modifiers = 0;
  // wiButton, wiDoubleClick: 1 left, 2 middle, 3 right.
  int32_t Button = 0;
  // Where the pointer was, in the window's pixels, and the window's size then.
  int32_t X = 0, Y = 0, Width = 0, Height = 0;
  // wiWheel: steps away from the user positive, towards negative.
  int32_t Wheel = 0;
};

// Delivered like OnState: on the main thread when the events go there.
using TWindowInputEvent = std::function<void(TFFBaseComponent *Sender, const TWindowInput &AInput)>;

} // namespace ziv
