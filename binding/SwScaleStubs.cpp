#include "binding/SwScaleStubs.h"

namespace ziv::SwScaleStubs {

namespace {
const TEntryRow Rows[] = {ZIV_SWSCALE_ENTRIES(ZIV_ENTRY_ROW)};
}

void BindEntries(const std::string &libraryFileName, TLibHandle handle) {
  BindEntryList(libraryFileName, handle, Rows);
}

void ClearEntries() {
  ClearEntryList(Rows);
}

} // namespace ziv::SwScaleStubs
