#include "capture/PulseStubs.h"

#include <mutex>

namespace ziv::PulseStubs {

namespace {
const TEntryRow Rows[] = {ZIV_PULSE_ENTRIES(ZIV_ENTRY_ROW)};
}

bool Load() {
  static std::once_flag once;
  static bool loaded = false;
  // A loaded client library stays for the life of the process: its threads and atexit
  // handlers may outlive any one listing.
  std::call_once(once, [] { loaded = LoadAndBindOptional("libpulse.so.0", Rows); });
  return loaded;
}

} // namespace ziv::PulseStubs
