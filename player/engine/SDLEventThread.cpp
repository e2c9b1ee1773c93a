// The one SDL event thread of the process: reads SDL's event queue and hands window events,
// quits, and the keys and mouse actions of a player's window to the players.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "player/engine/FFBasePlay.h"
#include "player/engine/PlayerList.h"
#include "player/window/SDLLoader.h"

namespace ziv {

namespace {

// How long the thread sleeps when SDL has no event, with windows open and with none.
constexpr auto IdleStep = std::chrono::milliseconds(10);
constexpr auto NoWindowStep = std::chrono::milliseconds(100);

std::atomic<int> OpenWindows{0};
// Ends the idle sleep early: a stop, or a window made that wants its events pumped.
std::mutex IdleLock;
std::condition_variable IdleWake;

void WakeIdle() {
  std::lock_guard guard(IdleLock);
  IdleWake.notify_all();
}

std::mutex ReferenceLock;
TSDLEventThread *Current = nullptr; // the running thread, or none

// At the end of the process the thread is stopped before SDL and the libraries go.
struct TFinaliser {
  ~TFinaliser() { StopSDLEventThread(); }
} Finaliser;

// Modifier bits of SDL's key state as the host sees them.
int32_t Modifiers(Uint16 mod) {
  return ((mod & KMOD_SHIFT) ? WindowInputShift : 0) | ((mod & KMOD_CTRL) ? WindowInputCtrl : 0) |
         ((mod & KMOD_ALT) ? WindowInputAlt : 0);
}

// A key press, a button press or a turn of the wheel as the host is told of it; false for
// other events. The window's size goes along, read under the lock its destruction takes.
bool ReadWindowInput(const SDL_Event &event, Uint32 &windowID, TWindowInput &input) {
  switch (event.type) {
  case SDL_KEYDOWN:
    windowID = event.key.windowID;
    input.Kind = wiKey;
    input.Key = event.key.keysym.sym;
    input.Modifiers = Modifiers(event.key.keysym.mod);
    if (const char *name = SDL_GetKeyName(event.key.keysym.sym)) input.KeyName = name;
    SDL_GetMouseState(&input.X, &input.Y);
    break;
  case SDL_MOUSEBUTTONDOWN:
    windowID = event.button.windowID;
    // SDL counts the presses that came close together: the second is the double click.
    input.Kind = event.button.clicks == 2 ? wiDoubleClick : wiButton;
    input.Button = event.button.button;
    input.X = event.button.x;
    input.Y = event.button.y;
    break;
  case SDL_MOUSEWHEEL:
    windowID = event.wheel.windowID;
    input.Kind = wiWheel;
    input.Wheel = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
    input.X = event.wheel.mouseX;
    input.Y = event.wheel.mouseY;
    break;
  default:
    return false;
  }
  if (windowID == 0) return false;
  std::lock_guard window(SDLWindowLock());
  if (SDL_Window *w = SDL_GetWindowFromID(windowID)) SDL_GetWindowSize(w, &input.Width, &input.Height);
  return true;
}

} // namespace

std::recursive_mutex &SDLWindowLock() {
  static std::recursive_mutex lock;
  return lock;
}

void SDLWindowMade() {
  ++OpenWindows;
  WakeIdle();
}

void SDLWindowDestroyed() { --OpenWindows; }

TSDLEventThread::TSDLEventThread() : TEngineThread(SDLEventThreadName) {}

void EnsureSDLEventThread() {
  // Reading SDL's events while SDL quits would race with SDL's own clean-up: SDL quits only
  // after this thread has stopped.
  static std::once_flag hookOnce;
  std::call_once(hookOnce, [] {
    if (TSDLLoader *loader = TSDLLoader::Instance()) loader->SetBeforeQuitHook(StopSDLEventThread);
  });
  std::lock_guard guard(ReferenceLock);
  if (Current) return;
  std::unique_ptr<TSDLEventThread> thread(new TSDLEventThread);
  TSDLEventThread *started = thread.get();
  Current = started;
  try {
    TEngineThread::StartFreeOnTerminate(std::move(thread));
  } catch (const std::exception &e) {
    Current = nullptr;
    GetLogger()->LogFmt(nullptr, llError, "SDL event thread: %s", e.what());
  }
}

void StopSDLEventThread() {
  {
    std::lock_guard guard(ReferenceLock);
    if (!Current) return;
    Current->Terminate();
  }
  WakeIdle();
  while (SDLEventThreadRunning()) std::this_thread::sleep_for(IdleStep);
}

bool SDLEventThreadRunning() {
  std::lock_guard guard(ReferenceLock);
  return Current != nullptr;
}

void TSDLEventThread::Execute() {
  auto stopping = [this] { return AppTerminating || Terminated(); };
  while (!stopping()) {
    {
      std::lock_guard window(SDLWindowLock());
      SDL_PumpEvents();
    }
    if (stopping()) break;
    SDL_Event event;
    int got = SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
    if (stopping()) break;
    if (got < 0) {
      SDL_Event quit{};
      quit.type = QuitEventType;
      DispatchSDLEvent(quit);
      GetLogger()->LogFmt(nullptr, llInfo, PeepEventsFailedText, SDL_GetError());
      break;
    }
    if (got == 0) {
      bool windows = OpenWindows > 0;
      std::unique_lock idle(IdleLock);
      IdleWake.wait_for(idle, windows ? IdleStep : NoWindowStep,
                        [&] { return stopping() || (!windows && OpenWindows > 0); });
      continue;
    }
    if (event.type == QuitEventType) {
      DispatchSDLEvent(event);
      break;
    }
    Uint32 inputWindow = 0;
    if (TWindowInput input; ReadWindowInput(event, inputWindow, input)) {
      DispatchWindowInput(inputWindow, input);
      continue;
    }
    if (event.type == WindowEventType &&
        (event.window.event == WindowResizedCode || event.window.event == WindowExposedCode ||
         event.window.event == WindowCloseCode))
      DispatchSDLEvent(event);
  }
  std::lock_guard guard(ReferenceLock);
  if (Current == this) Current = nullptr;
}

} // namespace ziv
