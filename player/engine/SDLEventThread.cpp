// The one SDL event thread of the process: reads SDL's event queue and hands window events
// and quits to the players.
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
    if (event.type == WindowEventType &&
        (event.window.event == WindowResizedCode || event.window.event == WindowExposedCode ||
         event.window.event == WindowCloseCode))
      DispatchSDLEvent(event);
  }
  std::lock_guard guard(ReferenceLock);
  if (Current == this) Current = nullptr;
}

} // namespace ziv
