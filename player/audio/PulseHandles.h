#pragma once
// Owners of the PulseAudio client library's threaded loop and context (through the playback
// entry table), and the loop's lock.
#include "player/audio/PulsePlaybackStubs.h"

namespace ziv::PulsePlayback {

// Not while holding the loop's lock: stopping joins the loop's thread.
struct TLoopDeleter {
  void operator()(pa_threaded_mainloop *loop) const {
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
  }
};
// Under the loop's lock.
struct TContextDeleter {
  void operator()(pa_context *context) const {
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
};

// Holds the loop's lock (which its thread holds while it runs a callback).
class TLoopLock {
public:
  explicit TLoopLock(pa_threaded_mainloop *loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~TLoopLock() { pa_threaded_mainloop_unlock(loop_); }
  TLoopLock(const TLoopLock &) = delete;
  TLoopLock &operator=(const TLoopLock &) = delete;

private:
  pa_threaded_mainloop *loop_;
};

} // namespace ziv::PulsePlayback
