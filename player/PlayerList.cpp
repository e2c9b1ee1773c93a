/*
 * Keeps the process's players in one locked list and passes window and quit events on to them.
 * Dispatch holds the lock throughout, so once RemoveFromPlayerList returns no dispatch still uses
 * that player.
 */
#include "player/PlayerList.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "player/FFBasePlay.h"

namespace ziv {

namespace {

// Its lock is taken before a player's EventQueue lock, and nowhere else while another
// engine lock is held.
struct TPlayerList {
  std::mutex Lock;
  std::vector<TFFBasePlayer *> Players;
};

TPlayerList &PlayerList() {
  // Built on first use, so a player created during static initialisation finds it ready.
  static TPlayerList list;
  return list;
}

} // namespace

void AddToPlayerList(TFFBasePlayer *player) {
  TPlayerList &list = PlayerList();
  std::lock_guard guard(list.Lock);
  list.Players.push_back(player);
}

void RemoveFromPlayerList(TFFBasePlayer *player) {
  TPlayerList &list = PlayerList();
  std::lock_guard guard(list.Lock);
  std::erase(list.Players, player);
}

void DispatchSDLEvent(const SDL_Event &event) {
  TPlayerList &list = PlayerList();
  // The mutex is not recursive: nothing called in this loop may add or remove a player.
  std::lock_guard guard(list.Lock);
  for (TFFBasePlayer *player : list.Players) {
    if (event.type == WindowEventType) {
      // Zero means no window.
      Uint32 window = player->RenderWindowID;
      if (window != 0 && window == event.window.windowID &&
          (event.window.event == WindowResizedCode || event.window.event == WindowExposedCode))
        player->EventQueue.Put(event);
    } else if (event.type == QuitEventType) {
      player->RequestClose(player->Session);
    }
  }
}

} // namespace ziv
