#pragma once
// The engine's own threads. The play thread runs engine events and the video refresh; the
// event delivery thread hands notifications to the application's handlers; one SDL event
// thread per process reads SDL's event queue; a failure thread reports a failed open.
//
// Threads that free themselves (play, SDL event, failure) run detached and own their
// object; the event delivery thread is owned by its player, which joins it.
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "binding/SyncEvent.h"
#include "player/window/SDL2Stubs.h"

namespace ziv {

class TFFBasePlayer;
struct TPlaySession;

// The engine's threads as the system shows them, beside the demux and decoder threads
// ("read_thread", "audio_decoder", ...).
inline constexpr const char *PlayThreadName = "play_thread";
inline constexpr const char *EventThreadName = "event_thread";
inline constexpr const char *SDLEventThreadName = "sdl_events";
inline constexpr const char *FailThreadName = "fail_thread";

class TEngineThread {
public:
  TEngineThread(const TEngineThread &) = delete;
  TEngineThread &operator=(const TEngineThread &) = delete;
  // A joinable thread is asked to terminate and waited for.
  virtual ~TEngineThread();

  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  bool Finished() const { return finished_; }
  // Linux id of the thread, 0 until it runs.
  uint32_t ThreadId() const { return threadId_; }
  // Waits until the thread has ended. On the main thread it keeps running the calls that
  // other threads hand over, since the thread may be waiting for one of them.
  void WaitFor();
  // Starts a detached thread that owns the object and frees it when it ends.
  static void StartFreeOnTerminate(std::unique_ptr<TEngineThread> thread);

protected:
  // name: what the thread is called while it runs (15 characters at most).
  explicit TEngineThread(const char *name) : name_(name) {}
  virtual void Execute() = 0;
  // Starts a thread that the object's owner joins.
  void Start();

private:
  void Run() noexcept;
  const char *name_;
  std::thread thread_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::atomic<uint32_t> threadId_{0};
};

class TPlayThread : public TEngineThread {
public:
  // Resets the player's PlayThreadDoneEvent, then starts the thread; it frees itself.
  // False (logged) when no thread could be made.
  static bool Launch(TFFBasePlayer &player);

protected:
  void Execute() override;

private:
  explicit TPlayThread(TFFBasePlayer &player);
  void EventLoop();
  bool WaitForEvent(SDL_Event &event);
  void HandleEvent(TPlaySession &session, const SDL_Event &event, bool &closed);
  void CloseUnderPlayLock();
  TFFBasePlayer &player_;
  // Shared with the player: the thread sets it as its very last step, when the player may
  // already be on its way out.
  std::shared_ptr<TSyncEvent> done_;
};

class TFFEventThread : public TEngineThread {
public:
  explicit TFFEventThread(TFFBasePlayer &player);
  // Ends and joins a thread still running, with this object whole.
  ~TFFEventThread() override;
  // The player holds the thread and frees it (terminate and join) before the next open and
  // at its destruction.
  static std::unique_ptr<TFFEventThread> Launch(TFFBasePlayer &player);
  // True when the calling thread is inside one of this thread's handler calls: it is this
  // thread, or the main thread running a call this thread waits for.
  bool RunsThisCall() const;
  // A retired thread delivers nothing more, not even the closing psStop.
  void Retire() { retired_ = true; }
  bool StopDelivered() const { return stopDelivered_; }

protected:
  void Execute() override;

private:
  TFFBasePlayer &player_;
  std::atomic<bool> retired_{false};
  std::atomic<bool> stopDelivered_{false};
};

// Held around SDL_PumpEvents and around making, resizing and destroying an SDL window. On
// X11 SDL waits for the server's answer to a new window (its map event) inside the call that
// makes it; an event pump on another thread at that moment takes the answer away and the call
// waits for ever. And the pump reads a window's data (its input context among it) while it
// hands on an event for that window: a window destroyed meanwhile crashed the pump. Recursive:
// a window is destroyed on the failure paths of making one.
std::recursive_mutex &SDLWindowLock();
// Told by whoever makes and destroys an SDL window. With none open the event thread has
// nothing to pump and wakes ten times a second instead of a hundred.
void SDLWindowMade();
void SDLWindowDestroyed();

class TSDLEventThread : public TEngineThread {
protected:
  void Execute() override;

private:
  friend void EnsureSDLEventThread();
  TSDLEventThread();
};

// Starts the process's SDL event thread when none runs.
void EnsureSDLEventThread();
// Asks the SDL event thread to end and waits until it has; before SDL quits and at the end
// of the process.
void StopSDLEventThread();
bool SDLEventThreadRunning();

class TFailThread : public TEngineThread {
public:
  // Frees the session unless the open is waited for, then reports the failed open; the
  // thread frees itself.
  static void Launch(TFFBasePlayer &player, bool waitOpen, TPlaySession *session);

protected:
  void Execute() override;

private:
  TFailThread(TFFBasePlayer &player, bool waitOpen, TPlaySession *session);
  TFFBasePlayer &player_;
  bool waitOpen_;
  TPlaySession *session_;
};

// Per-thread COM set-up of the engine; there is no COM on this platform.
inline void EnsureComInitialized() {}
inline void ReleaseCom() {}

} // namespace ziv
