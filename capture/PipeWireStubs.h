#pragma once
// Entry table of the PipeWire client library, used to list the video sources of the user's
// PipeWire (cameras), to follow them as they come and go, and to read pictures from a node
// (a camera, or the screen the desktop portal hands out). Loaded on demand; a machine without
// the library simply has no such devices. The SPA pod builders and parsers and the proxies'
// method calls are inline functions of the headers and need no entry.
#include <pipewire/pipewire.h>

#include <memory>

#include "binding/EntryTable.h"

#define ZIV_PIPEWIRE_ENTRIES(X)                                                                \
  X(pw_init, pw_init, false)                                                                   \
  X(pw_get_library_version, pw_get_library_version, false)                                     \
  X(pw_main_loop_new, pw_main_loop_new, false)                                                 \
  X(pw_main_loop_get_loop, pw_main_loop_get_loop, false)                                       \
  X(pw_main_loop_run, pw_main_loop_run, false)                                                 \
  X(pw_main_loop_quit, pw_main_loop_quit, false)                                               \
  X(pw_main_loop_destroy, pw_main_loop_destroy, false)                                         \
  X(pw_thread_loop_new, pw_thread_loop_new, false)                                             \
  X(pw_thread_loop_destroy, pw_thread_loop_destroy, false)                                     \
  X(pw_thread_loop_start, pw_thread_loop_start, false)                                         \
  X(pw_thread_loop_stop, pw_thread_loop_stop, false)                                           \
  X(pw_thread_loop_lock, pw_thread_loop_lock, false)                                           \
  X(pw_thread_loop_unlock, pw_thread_loop_unlock, false)                                       \
  X(pw_thread_loop_wait, pw_thread_loop_wait, false)                                           \
  X(pw_thread_loop_timed_wait, pw_thread_loop_timed_wait, false)                               \
  X(pw_thread_loop_signal, pw_thread_loop_signal, false)                                       \
  X(pw_thread_loop_get_loop, pw_thread_loop_get_loop, false)                                   \
  X(pw_context_new, pw_context_new, false)                                                     \
  X(pw_context_destroy, pw_context_destroy, false)                                             \
  X(pw_context_connect, pw_context_connect, false)                                             \
  X(pw_context_connect_fd, pw_context_connect_fd, false)                                       \
  X(pw_core_disconnect, pw_core_disconnect, false)                                             \
  X(pw_proxy_destroy, pw_proxy_destroy, false)                                                 \
  X(pw_proxy_add_listener, pw_proxy_add_listener, false)                                       \
  X(pw_properties_new, pw_properties_new, false)                                               \
  X(pw_properties_set, pw_properties_set, false)                                               \
  X(pw_properties_setf, pw_properties_setf, false)                                             \
  X(pw_properties_free, pw_properties_free, false)                                             \
  X(pw_stream_new, pw_stream_new, false)                                                       \
  X(pw_stream_destroy, pw_stream_destroy, false)                                               \
  X(pw_stream_add_listener, pw_stream_add_listener, false)                                     \
  X(pw_stream_connect, pw_stream_connect, false)                                               \
  X(pw_stream_disconnect, pw_stream_disconnect, false)                                         \
  X(pw_stream_get_state, pw_stream_get_state, false)                                           \
  X(pw_stream_state_as_string, pw_stream_state_as_string, false)                               \
  X(pw_stream_dequeue_buffer, pw_stream_dequeue_buffer, false)                                 \
  X(pw_stream_queue_buffer, pw_stream_queue_buffer, false)                                     \
  X(pw_stream_update_params, pw_stream_update_params, false)                                   \
  X(pw_stream_set_active, pw_stream_set_active, false)

namespace ziv {

ZIV_PIPEWIRE_ENTRIES(ZIV_ENTRY_SLOT)

namespace PipeWireStubs {
// Loads and binds the library once per process and calls pw_init; false when it is not
// available (not installed, or too old to have every entry).
bool Load();
} // namespace PipeWireStubs

// Owners of the client library's objects. A core is disconnected before its context goes,
// and a thread loop is stopped before it is destroyed: declare them in that order (loop,
// context, core, stream) so that they are released the other way round.
struct TPwThreadLoopDeleter {
  void operator()(pw_thread_loop *l) const {
    pw_thread_loop_stop(l);
    pw_thread_loop_destroy(l);
  }
};
struct TPwMainLoopDeleter {
  void operator()(pw_main_loop *l) const { pw_main_loop_destroy(l); }
};
struct TPwContextDeleter {
  void operator()(pw_context *c) const { pw_context_destroy(c); }
};
struct TPwCoreDeleter {
  void operator()(pw_core *c) const { pw_core_disconnect(c); }
};
struct TPwStreamDeleter {
  void operator()(pw_stream *s) const { pw_stream_destroy(s); }
};
struct TPwProxyDeleter {
  void operator()(pw_proxy *p) const { pw_proxy_destroy(p); }
};
using TPwThreadLoopPtr = std::unique_ptr<pw_thread_loop, TPwThreadLoopDeleter>;
using TPwMainLoopPtr = std::unique_ptr<pw_main_loop, TPwMainLoopDeleter>;
using TPwContextPtr = std::unique_ptr<pw_context, TPwContextDeleter>;
using TPwCorePtr = std::unique_ptr<pw_core, TPwCoreDeleter>;
using TPwStreamPtr = std::unique_ptr<pw_stream, TPwStreamDeleter>;
using TPwProxyPtr = std::unique_ptr<pw_proxy, TPwProxyDeleter>;

} // namespace ziv
