#pragma once
// The process-wide list of players, through which SDL's events reach them.
#include "player/SDL2Stubs.h"

namespace ziv {

class TFFBasePlayer;

inline constexpr const char *ExitWhilePlayingText =
    "%s: exit while a player plays: the process ends at once (status %d)";

void AddToPlayerList(TFFBasePlayer *player);
void RemoveFromPlayerList(TFFBasePlayer *player);
// Hands one SDL event to the players: a resized or exposed window event to the player whose
// render surface owns the window, a quit to every player as a close request.
void DispatchSDLEvent(const SDL_Event &event);

} // namespace ziv
