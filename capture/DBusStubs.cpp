#include "capture/DBusStubs.h"

#include <mutex>

namespace ziv::DBusStubs {

namespace {
const TEntryRow Rows[] = {ZIV_DBUS_ENTRIES(ZIV_ENTRY_ROW)};
}

bool Load() {
  static std::once_flag once;
  static bool loaded = false;
  // The library keeps global state (its thread locks, the bus addresses it has seen), so it
  // stays for the life of the process once loaded.
  std::call_once(once, [] {
    loaded = LoadAndBindOptional("libdbus-1.so.3", Rows);
    // Connections of ours are used from the reader's thread and closed from the owner's.
    if (loaded) dbus_threads_init_default();
  });
  return loaded;
}

} // namespace ziv::DBusStubs
