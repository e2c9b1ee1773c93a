#include "player/audio/PulsePlaybackStubs.h"

#include <mutex>

namespace ziv::PulsePlayback {

namespace {
const TEntryRow Rows[] = {ZIV_PULSE_PLAYBACK_ENTRIES(ZIV_ENTRY_ROW)};
}

bool Load() {
  static std::once_flag once;
  static bool loaded = false;
  // Its threads may outlive any one output: once loaded, the library stays.
  std::call_once(once, [] { loaded = LoadAndBindOptional("libpulse.so.0", Rows); });
  return loaded;
}

} // namespace ziv::PulsePlayback
