#pragma once
// The process-wide list of players, through which SDL's events reach them.
#include "player/engine/WindowInput.h"
#include "player/window/SDL2Stubs.h"

namespace ziv {

class TFFBasePlayer;

inline constexpr const char *ExitWhilePlayingText =
    "%s: exit while a player plays: the process ends at once (status %d)";

// SDL's window event for a close asked for by the window manager (WM_DELETE_WINDOW).
inline constexpr Uint8 WindowCloseCode = SDL_WINDOWEVENT_CLOSE; // 14

void AddToPlayerList(TFFBasePlayer *player);
void RemoveFromPlayerList(TFFBasePlayer *player);
// Hands one SDL event to the players: a resized or exposed window event to the player whose
// render surface owns the window, the close of a window as a close request to that player
// alone, a quit to every player as a close request.
void DispatchSDLEvent(const SDL_Event &event);
// Hands a key or mouse action in a window to the player whose render surface owns it, when
// that player has a handler for it. Takes no lock of the player's but its notification ring's.
void DispatchWindowInput(Uint32 windowID, const TWindowInput &input);

} // namespace ziv
