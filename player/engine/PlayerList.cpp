#include "player/engine/PlayerList.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "binding/MyUtils.h"
#include "player/engine/FFBasePlay.h"

namespace ziv {

namespace {

// Its lock is taken before a player's EventQueue lock, and nowhere else while another
// engine lock is held.
struct TPlayerList {
  std::mutex Lock;
  std::vector<TFFBasePlayer *> Players;
};

TPlayerList &PlayerList() {
  static TPlayerList list;
  return list;
}

// A player has a session, open or opening: its threads run.
bool AnyPlayerBusy() {
  TPlayerList &list = PlayerList();
  // Held by a thread that ends no more: count its players as busy.
  std::unique_lock guard(list.Lock, std::try_to_lock);
  if (!guard.owns_lock()) return true;
  return std::any_of(list.Players.begin(), list.Players.end(), [](TFFBasePlayer *p) {
    return p->Session.load() != nullptr || p->IoSession.load() != nullptr;
  });
}

// exit() while a player plays (a toolkit that lost its X connection exits from its event loop,
// and Xlib's default answer to a lost connection is the same) would run the finalisation of
// the process under the player's threads: the libraries are unloaded and SDL quits while they
// still decode, draw and play sound. The process ends at once instead, with exit's status.
// Registered after the player list exists, so it runs before the list and the libraries go.
//
// A player still there but idle (its host keeps it to the end, as a toolkit's objects are when
// it exits from its event loop) holds the delivery thread of its last playback, which ended
// after telling the stop: the process's finishing joins it, rather than leave a thread nobody
// joins under the finalisation.
void FinishWithPlayers(int status, void *) {
  bool busy = AnyPlayerBusy();
  AppTerminating = true;
  if (!busy) {
    std::vector<TFFBasePlayer *> players;
    {
      TPlayerList &list = PlayerList();
      std::lock_guard guard(list.Lock);
      players = list.Players;
    }
    for (TFFBasePlayer *player : players) player->FreeEventThread();
    return;
  }
  char text[256];
  int length = std::snprintf(text, sizeof text - 1, ExitWhilePlayingText,
                             program_invocation_short_name, status);
  length = std::clamp(length, 0, int(sizeof text) - 2);
  text[length++] = '\n';
  // Not through stdio: a thread that ends no more may hold its lock.
  (void)!::write(STDERR_FILENO, text, size_t(length));
  ::_exit(status);
}

} // namespace

void AddToPlayerList(TFFBasePlayer *player) {
  TPlayerList &list = PlayerList();
  static std::once_flag guardOnce;
  std::call_once(guardOnce, [] { ::on_exit(FinishWithPlayers, nullptr); });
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
  std::lock_guard guard(list.Lock);
  for (TFFBasePlayer *player : list.Players) {
    if (event.type == WindowEventType) {
      Uint32 window = player->RenderWindowID;
      if (window == 0 || window != event.window.windowID) continue;
      if (event.window.event == WindowResizedCode || event.window.event == WindowExposedCode) {
        player->EventQueue.Put(event);
      } else if (event.window.event == WindowCloseCode) {
        player->RequestCloseOfCurrentSession();
      }
    } else if (event.type == QuitEventType) {
      player->RequestCloseOfCurrentSession(true);
    }
  }
}

void DispatchWindowInput(Uint32 windowID, const TWindowInput &input) {
  if (windowID == 0) return;
  TPlayerList &list = PlayerList();
  std::lock_guard guard(list.Lock);
  for (TFFBasePlayer *player : list.Players)
    if (player->RenderWindowID == windowID) player->PostWindowInput(input);
}

} // namespace ziv
