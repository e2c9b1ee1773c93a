#pragma once
// The process-wide list of players, through which SDL's events reach them.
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

} // namespace ziv
