#include "binding/SwResampleStubs.h"

namespace ziv::SwResampleStubs {

namespace {
const TEntryRow Rows[] = {ZIV_SWRESAMPLE_ENTRIES(ZIV_ENTRY_ROW)};
}

void BindEntries(const std::string &libraryFileName, TLibHandle handle) {
  BindEntryList(libraryFileName, handle, Rows);
}

void ClearEntries() {
  ClearEntryList(Rows);
}

} // namespace ziv::SwResampleStubs
