#include "binding/AVUtilStubs.h"

namespace ziv::AVUtilStubs {

namespace {
const TEntryRow Rows[] = {ZIV_AVUTIL_ENTRIES(ZIV_ENTRY_ROW)};
}

void BindEntries(const std::string &libraryFileName, TLibHandle handle) {
  BindEntryList(libraryFileName, handle, Rows);
}

void ClearEntries() {
  ClearEntryList(Rows);
}

} // namespace ziv::AVUtilStubs
