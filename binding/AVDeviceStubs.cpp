/*
 * Binds the avdevice slots and registers the devices in the same call.
 */
#include "binding/AVDeviceStubs.h"

namespace ziv::AVDeviceStubs {

namespace {
const TEntryRow Rows[] = {ZIV_AVDEVICE_ENTRIES(ZIV_ENTRY_ROW)};
}

void BindEntries(const std::string &libraryFileName, TLibHandle handle) {
  BindEntryList(libraryFileName, handle, Rows);
  // Runs through the slot filled just above, so it must follow the binding.
  avdevice_register_all();
}

void ClearEntries() {
  ClearEntryList(Rows);
}

} // namespace ziv::AVDeviceStubs
