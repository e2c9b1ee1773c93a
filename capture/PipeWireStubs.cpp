#include "capture/PipeWireStubs.h"

#include <mutex>

namespace ziv::PipeWireStubs {

namespace {
const TEntryRow Rows[] = {ZIV_PIPEWIRE_ENTRIES(ZIV_ENTRY_ROW)};
}

bool Load() {
  static std::once_flag once;
  static bool loaded = false;
  // Like the sound server's library, this one stays for the life of the process once loaded:
  // its loops and support plugins are not meant to be unloaded.
  std::call_once(once, [] {
    loaded = LoadAndBindOptional("libpipewire-0.3.so.0", Rows);
    if (loaded) pw_init(nullptr, nullptr);
  });
  return loaded;
}

} // namespace ziv::PipeWireStubs
