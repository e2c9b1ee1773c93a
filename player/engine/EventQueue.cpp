/*
 * Passes events between threads through a ring under one mutex: Put and Wake signal the condition
 * that WaitFor sleeps on, and Get returns false at once when nothing is queued.
 */
#include "player/engine/EventQueue.h"

#include <chrono>

#include "player/engine/PlaySession.h"

namespace ziv {

namespace {
int NextIndex(int n) { return (n + 1) % EventQueueSize; }
} // namespace

void TEventQueue::Put(const SDL_Event &event) {
  {
    std::lock_guard guard(lock_);
    records_[writeIndex_] = event;
    writeIndex_ = NextIndex(writeIndex_);
    // Equal indices mean empty, so a full ring must move on: with readIndex_ 0 and writeIndex_
    // 127, a Put wraps writeIndex_ to 0 and pushes readIndex_ to 1.
    if (writeIndex_ == readIndex_) readIndex_ = NextIndex(readIndex_);
  }
  ready_.notify_all();
}

void TEventQueue::Wake() {
  {
    std::lock_guard guard(lock_);
    woken_ = true;
  }
  ready_.notify_all();
}

void TEventQueue::WaitFor(double seconds) {
  std::unique_lock guard(lock_);
  ready_.wait_for(guard, std::chrono::duration<double>(seconds),
                  [this] { return woken_ || readIndex_ != writeIndex_; });
  // The flag lasts until a wait clears it, so a Wake that comes before the sleep still ends it.
  woken_ = false;
}

bool TEventQueue::Get(SDL_Event &event) {
  std::lock_guard guard(lock_);
  if (readIndex_ == writeIndex_) return false;
  event = records_[readIndex_];
  records_[readIndex_] = SDL_Event{};
  readIndex_ = NextIndex(readIndex_);
  return true;
}

void TEventQueue::Clear() {
  std::lock_guard guard(lock_);
  readIndex_ = writeIndex_ = 0;
  records_.fill(SDL_Event{});
}

SDL_Event SessionEvent(Uint32 type, TPlaySession *session) {
  SDL_Event e{};
  e.user.type = type;
  e.user.data1 = session;
  // A null session is allowed and carries number 0.
  e.user.data2 = reinterpret_cast<void *>(uintptr_t(session ? session->Number : 0));
  return e;
}

SDL_Event WindowEvent(Uint32 windowID, Uint8 code, int data1, int data2) {
  SDL_Event e{};
  e.window.type = WindowEventType;
  e.window.windowID = windowID;
  e.window.event = code;
  e.window.data1 = data1;
  e.window.data2 = data2;
  return e;
}

} // namespace ziv
