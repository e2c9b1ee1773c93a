#pragma once
// Entry table of the PulseAudio client library for playing: the threaded main loop, a
// context and a playback stream. Loaded on demand; without the library the sound goes through
// SDL alone. Its slots live in a namespace of their own, apart from the capture layer's table
// of the same library.
#include <pulse/channelmap.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include "binding/EntryTable.h"

#define ZIV_PULSE_PLAYBACK_ENTRIES(X)                                                          \
  X(pa_threaded_mainloop_new, pa_threaded_mainloop_new, false)                                 \
  X(pa_threaded_mainloop_free, pa_threaded_mainloop_free, false)                               \
  X(pa_threaded_mainloop_start, pa_threaded_mainloop_start, false)                             \
  X(pa_threaded_mainloop_stop, pa_threaded_mainloop_stop, false)                               \
  X(pa_threaded_mainloop_lock, pa_threaded_mainloop_lock, false)                               \
  X(pa_threaded_mainloop_unlock, pa_threaded_mainloop_unlock, false)                           \
  X(pa_threaded_mainloop_wait, pa_threaded_mainloop_wait, false)                               \
  X(pa_threaded_mainloop_signal, pa_threaded_mainloop_signal, false)                           \
  X(pa_threaded_mainloop_get_api, pa_threaded_mainloop_get_api, false)                         \
  X(pa_context_new, pa_context_new, false)                                                     \
  X(pa_context_connect, pa_context_connect, false)                                             \
  X(pa_context_get_state, pa_context_get_state, false)                                         \
  X(pa_context_set_state_callback, pa_context_set_state_callback, false)                       \
  X(pa_context_disconnect, pa_context_disconnect, false)                                       \
  X(pa_context_unref, pa_context_unref, false)                                                 \
  X(pa_context_errno, pa_context_errno, false)                                                 \
  X(pa_strerror, pa_strerror, false)                                                           \
  X(pa_context_get_server_info, pa_context_get_server_info, false)                             \
  X(pa_context_get_sink_info_by_name, pa_context_get_sink_info_by_name, false)                 \
  X(pa_operation_unref, pa_operation_unref, false)                                             \
  X(pa_stream_new, pa_stream_new, false)                                                       \
  X(pa_stream_set_state_callback, pa_stream_set_state_callback, false)                         \
  X(pa_stream_set_write_callback, pa_stream_set_write_callback, false)                         \
  X(pa_stream_connect_playback, pa_stream_connect_playback, false)                             \
  X(pa_stream_get_state, pa_stream_get_state, false)                                           \
  X(pa_stream_writable_size, pa_stream_writable_size, false)                                   \
  X(pa_stream_write, pa_stream_write, false)                                                   \
  X(pa_stream_disconnect, pa_stream_disconnect, false)                                         \
  X(pa_stream_unref, pa_stream_unref, false)

namespace ziv::PulsePlayback {

ZIV_PULSE_PLAYBACK_ENTRIES(ZIV_ENTRY_SLOT)

// Loads and binds the library once per process; false when it is not available.
bool Load();

} // namespace ziv::PulsePlayback
