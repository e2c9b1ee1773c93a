#include "binding/AVFormatStubs.h"

namespace ziv::AVFormatStubs {

namespace {
const TEntryRow Rows[] = {ZIV_AVFORMAT_ENTRIES(ZIV_ENTRY_ROW)};
// Deinit only what was initialised: a binding that failed half-way never ran the init.
bool NetworkInitialised = false;
}

void BindEntries(const std::string &libraryFileName, TLibHandle handle) {
  BindEntryList(libraryFileName, handle, Rows);
  avformat_network_init();
  NetworkInitialised = true;
}

void ClearEntries() {
  if (NetworkInitialised && avformat_network_deinit) avformat_network_deinit();
  NetworkInitialised = false;
  ClearEntryList(Rows);
}

} // namespace ziv::AVFormatStubs
