#pragma once
// Window and control events for the play thread: a fixed ring of SDL event records copied by
// value. A full ring drops its oldest record, so one slot always stays free.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "player/window/SDL2Stubs.h"

namespace ziv {

struct TPlaySession;

// Event types the play thread handles.
inline constexpr Uint32 QuitEventType = SDL_QUIT;            // 0x100
inline constexpr Uint32 WindowEventType = SDL_WINDOWEVENT;   // 0x200
inline constexpr Uint32 CustomEventType = SDL_USEREVENT;     // 0x8000
inline constexpr Uint32 CloseRequestEventType = SDL_USEREVENT + 2;   // 0x8002
inline constexpr Uint32 RefreshRequestEventType = SDL_USEREVENT + 3; // 0x8003
inline constexpr Uint32 RedrawEventType = SDL_USEREVENT + 4;         // 0x8004
// Window event codes that reach the play thread.
inline constexpr Uint8 WindowResizedCode = SDL_WINDOWEVENT_RESIZED; // 5
inline constexpr Uint8 WindowExposedCode = SDL_WINDOWEVENT_EXPOSED; // 3

inline constexpr int EventQueueSize = 128;

class TEventQueue {
public:
  void Put(const SDL_Event &event);
  bool Get(SDL_Event &event);
  void Clear();
  // The play thread sleeps here between refreshes: an event, or a wake from a thread that
  // queued something for it to show, ends the sleep at once instead of at the next step.
  void WaitFor(double seconds);
  void Wake();

private:
  std::mutex lock_;
  std::condition_variable ready_;
  bool woken_ = false;
  std::array<SDL_Event, EventQueueSize> records_{};
  int readIndex_ = 0;
  int writeIndex_ = 0;
};

// An engine event carrying the session in the first data value of the user event and its
// number in the second.
SDL_Event SessionEvent(Uint32 type, TPlaySession *session);
// A window event of the given window with its code and two data values.
SDL_Event WindowEvent(Uint32 windowID, Uint8 code, int data1 = 0, int data2 = 0);

} // namespace ziv
