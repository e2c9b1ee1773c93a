#pragma once
// Entry table of the PulseAudio client library, used to list the sound server's capture sources
// and to follow them as they come and go. Loaded on demand; a machine without the library
// simply has no such sources.
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/subscribe.h>

#include <memory>

#include "binding/EntryTable.h"

#define ZIV_PULSE_ENTRIES(X)                                                                   \
  X(pa_mainloop_new, pa_mainloop_new, false)                                                   \
  X(pa_mainloop_get_api, pa_mainloop_get_api, false)                                           \
  X(pa_mainloop_iterate, pa_mainloop_iterate, false)                                           \
  X(pa_mainloop_free, pa_mainloop_free, false)                                                 \
  X(pa_mainloop_wakeup, pa_mainloop_wakeup, false)                                             \
  X(pa_context_new, pa_context_new, false)                                                     \
  X(pa_context_connect, pa_context_connect, false)                                             \
  X(pa_context_get_state, pa_context_get_state, false)                                         \
  X(pa_context_disconnect, pa_context_disconnect, false)                                       \
  X(pa_context_unref, pa_context_unref, false)                                                 \
  X(pa_context_get_source_info_list, pa_context_get_source_info_list, false)                   \
  X(pa_context_get_server_info, pa_context_get_server_info, false)                             \
  X(pa_context_get_sink_info_by_name, pa_context_get_sink_info_by_name, false)                 \
  X(pa_context_set_subscribe_callback, pa_context_set_subscribe_callback, false)               \
  X(pa_context_subscribe, pa_context_subscribe, false)                                         \
  X(pa_operation_get_state, pa_operation_get_state, false)                                     \
  X(pa_operation_unref, pa_operation_unref, false)

namespace ziv {

ZIV_PULSE_ENTRIES(ZIV_ENTRY_SLOT)

namespace PulseStubs {
// Loads and binds the library once per process; false when it is not available.
bool Load();
} // namespace PulseStubs

// Owners of the client library's objects; a context is disconnected before it goes.
struct TPulseMainloopDeleter {
  void operator()(pa_mainloop *m) const { pa_mainloop_free(m); }
};
struct TPulseContextDeleter {
  void operator()(pa_context *c) const {
    pa_context_disconnect(c);
    pa_context_unref(c);
  }
};
struct TPulseOperationDeleter {
  void operator()(pa_operation *o) const { pa_operation_unref(o); }
};
using TPulseMainloopPtr = std::unique_ptr<pa_mainloop, TPulseMainloopDeleter>;
using TPulseContextPtr = std::unique_ptr<pa_context, TPulseContextDeleter>;
using TPulseOperationPtr = std::unique_ptr<pa_operation, TPulseOperationDeleter>;

} // namespace ziv
