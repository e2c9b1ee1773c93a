/*
 * The D-Bus calls this program uses are kept in one macro list, which is expanded here into slots
 * and in DBusStubs.cpp into the rows that Load binds. The classes below own the library's objects
 * and release them through those same entries. Load must therefore have returned true before any
 * of them is used; even constructing an error object calls into the library. A connection, message
 * or pending call is handed to its smart pointer once it is owned, and the deleter makes the
 * closing calls in the order the library needs.
 */
#pragma once
// Entry table of the D-Bus client library, used to talk to the desktop portal (the screen
// cast, and cameras inside a sandbox). Loaded on demand; a machine without the library simply
// has no portal.
#include <dbus/dbus.h>

#include <memory>

#include "binding/EntryTable.h"

// Both expansions walk this one list, so an entry added here gets its slot and its row together.
// The backslash must stay the last character of each continued line, and a line comment inside the
// list would swallow the entries after it.
#define ZIV_DBUS_ENTRIES(X)                                                                    \
  X(dbus_threads_init_default, dbus_threads_init_default, false)                               \
  X(dbus_error_init, dbus_error_init, false)                                                   \
  X(dbus_error_free, dbus_error_free, false)                                                   \
  X(dbus_error_is_set, dbus_error_is_set, false)                                               \
  X(dbus_connection_open_private, dbus_connection_open_private, false)                         \
  X(dbus_connection_close, dbus_connection_close, false)                                       \
  X(dbus_connection_unref, dbus_connection_unref, false)                                       \
  X(dbus_connection_set_exit_on_disconnect, dbus_connection_set_exit_on_disconnect, false)     \
  X(dbus_connection_get_is_connected, dbus_connection_get_is_connected, false)                 \
  X(dbus_connection_can_send_type, dbus_connection_can_send_type, false)                       \
  X(dbus_connection_send, dbus_connection_send, false)                                         \
  X(dbus_connection_send_with_reply, dbus_connection_send_with_reply, false)                   \
  X(dbus_connection_flush, dbus_connection_flush, false)                                       \
  X(dbus_connection_read_write, dbus_connection_read_write, false)                             \
  X(dbus_connection_pop_message, dbus_connection_pop_message, false)                           \
  X(dbus_bus_set_unique_name, dbus_bus_set_unique_name, false)                               \
  X(dbus_bus_get_unique_name, dbus_bus_get_unique_name, false)                                 \
  X(dbus_bus_add_match, dbus_bus_add_match, false)                                             \
  X(dbus_bus_remove_match, dbus_bus_remove_match, false)                                       \
  X(dbus_pending_call_unref, dbus_pending_call_unref, false)                                   \
  X(dbus_pending_call_cancel, dbus_pending_call_cancel, false)                                 \
  X(dbus_pending_call_get_completed, dbus_pending_call_get_completed, false)                   \
  X(dbus_pending_call_steal_reply, dbus_pending_call_steal_reply, false)                       \
  X(dbus_message_new_method_call, dbus_message_new_method_call, false)                         \
  X(dbus_message_unref, dbus_message_unref, false)                                             \
  X(dbus_message_set_auto_start, dbus_message_set_auto_start, false)                           \
  X(dbus_message_set_no_reply, dbus_message_set_no_reply, false)                               \
  X(dbus_message_get_type, dbus_message_get_type, false)                                       \
  X(dbus_message_get_reply_serial, dbus_message_get_reply_serial, false)                       \
  X(dbus_message_get_path, dbus_message_get_path, false)                                       \
  X(dbus_message_get_error_name, dbus_message_get_error_name, false)                           \
  X(dbus_message_is_signal, dbus_message_is_signal, false)                                     \
  X(dbus_message_iter_init, dbus_message_iter_init, false)                                     \
  X(dbus_message_iter_init_append, dbus_message_iter_init_append, false)                       \
  X(dbus_message_iter_append_basic, dbus_message_iter_append_basic, false)                     \
  X(dbus_message_iter_open_container, dbus_message_iter_open_container, false)                 \
  X(dbus_message_iter_close_container, dbus_message_iter_close_container, false)               \
  X(dbus_message_iter_abandon_container_if_open, dbus_message_iter_abandon_container_if_open,  \
    false)                                                                                     \
  X(dbus_message_iter_get_arg_type, dbus_message_iter_get_arg_type, false)                     \
  X(dbus_message_iter_get_basic, dbus_message_iter_get_basic, false)                           \
  X(dbus_message_iter_recurse, dbus_message_iter_recurse, false)                               \
  X(dbus_message_iter_next, dbus_message_iter_next, false)

namespace ziv {

// Expanded in ziv itself, outside DBusStubs, because the deleters and the error class below name
// the entries without a qualifier.
ZIV_DBUS_ENTRIES(ZIV_ENTRY_SLOT)

namespace DBusStubs {
// Loads and binds the library once per process; false when it is not available.
bool Load();
} // namespace DBusStubs

// Owners of the client library's objects. A connection of our own (opened private) must be
// closed before its last reference goes; the library aborts otherwise.
struct TDBusConnectionDeleter {
  // The close needs a connection that is still referenced, so it comes before the unref. Only
  // privately opened connections belong in this pointer: libdbus forbids closing a shared one,
  // which other users in the process may hold.
  void operator()(DBusConnection *c) const {
    dbus_connection_close(c);
    dbus_connection_unref(c);
  }
};
// Gives back one reference, so only a message whose reference the holder owns may be put here.
// Sending a message does not use up that reference; the sender still releases it.
struct TDBusMessageDeleter {
  void operator()(DBusMessage *m) const { dbus_message_unref(m); }
};
// Cancelling makes the library let go of its own reference and ignore a reply that comes late; the
// unref then gives up ours. In the reverse order the cancel could touch an object already freed.
// unique_ptr skips the deleter for null, so an empty holder is fine.
struct TDBusPendingCallDeleter {
  void operator()(DBusPendingCall *p) const {
    dbus_pending_call_cancel(p);
    dbus_pending_call_unref(p);
  }
};
using TDBusConnectionPtr = std::unique_ptr<DBusConnection, TDBusConnectionDeleter>;
using TDBusMessagePtr = std::unique_ptr<DBusMessage, TDBusMessageDeleter>;
using TDBusPendingCallPtr = std::unique_ptr<DBusPendingCall, TDBusPendingCallDeleter>;

// A DBusError that frees its text on every path.
class TDBusError {
public:
  // libdbus reads the fields when it sets, tests or frees an error, so they must be initialised
  // before the first call.
  TDBusError() { dbus_error_init(&Error); }
  // Does nothing when no error was set, so the success path needs no test.
  ~TDBusError() { dbus_error_free(&Error); }
  // A copy would share the name and message text, and both destructors would free them.
  TDBusError(const TDBusError &) = delete;
  TDBusError &operator=(const TDBusError &) = delete;
  // Lets `&error` be passed straight to library calls that take a DBusError pointer. The address
  // of the wrapper itself is then only to be had through std::addressof.
  DBusError *operator&() { return &Error; }
  bool IsSet() const { return dbus_error_is_set(&Error); }
  // The text is null until a call fails, so an empty string stands in and callers can append the
  // result unchecked. The pointer belongs to this object and must not outlive it.
  const char *Message() const { return Error.message ? Error.message : ""; }
  const char *Name() const { return Error.name ? Error.name : ""; }

private:
  DBusError Error;
};

} // namespace ziv
