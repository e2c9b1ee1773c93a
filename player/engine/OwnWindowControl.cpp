// What a host cannot do itself to the window SDL made for the player (it has no handle to
// SDL's window): fullscreen and the title. A host's own window is the host's to change.
#include "player/engine/EngineThreads.h"
#include "player/engine/FFBasePlay.h"

namespace ziv {

namespace {

// The player's window when SDL made it for the player; a host's window (SDL took it over
// with SDL_CreateWindowFrom) is its host's. The caller holds SDLWindowLock, under which
// windows are made and destroyed.
SDL_Window *OwnWindow(Uint32 id) {
  if (id == 0) return nullptr;
  SDL_Window *window = SDL_GetWindowFromID(id);
  if (!window || (SDL_GetWindowFlags(window) & SDL_WINDOW_FOREIGN)) return nullptr;
  return window;
}

} // namespace

bool TFFBasePlayer::SetFullscreen(bool on) {
  std::lock_guard guard(SDLWindowLock());
  SDL_Window *window = OwnWindow(RenderWindowID);
  if (!window) return false;
  // The desktop's own mode: no mode switch, the picture is scaled as at any window size.
  return SDL_SetWindowFullscreen(window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0;
}

bool TFFBasePlayer::Fullscreen() {
  std::lock_guard guard(SDLWindowLock());
  SDL_Window *window = OwnWindow(RenderWindowID);
  return window && (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
}

bool TFFBasePlayer::SetWindowTitle(const std::string &title) {
  std::lock_guard guard(SDLWindowLock());
  SDL_Window *window = OwnWindow(RenderWindowID);
  if (!window) return false;
  SDL_SetWindowTitle(window, title.c_str());
  return true;
}

} // namespace ziv
