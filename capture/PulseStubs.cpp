#include "capture/PulseStubs.h"

#include <mutex>

namespace ziv::PulseStubs {

namespace {
const TEntryRow Rows[] = {ZIV_PULSE_ENTRIES(ZIV_ENTRY_ROW)};
}

bool Load() {
  static std::once_flag once;
  static bool loaded = false;
  std::call_once(once, [] {
    int error = 0;
    const char *file = "libpulse.so.0";
    TLibHandle handle = LoadLibraryFromDir("", file, error);
    if (!handle) return;
    try {
      BindEntryList(file, handle, Rows);
      loaded = true;
    } catch (const EEntryNotFound &) {
      ClearEntryList(Rows);
      FreeLibraryHandle(handle);
    }
    // A loaded client library stays for the life of the process: its threads and atexit
    // handlers may outlive any one listing.
  });
  return loaded;
}

} // namespace ziv::PulseStubs
