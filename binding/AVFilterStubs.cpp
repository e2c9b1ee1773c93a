#include "binding/AVFilterStubs.h"

namespace ziv::AVFilterStubs {

namespace {
const TEntryRow Rows[] = {ZIV_AVFILTER_ENTRIES(ZIV_ENTRY_ROW)};
}

void BindEntries(const std::string &libraryFileName, TLibHandle handle) {
  BindEntryList(libraryFileName, handle, Rows);
}

void ClearEntries() {
  ClearEntryList(Rows);
}

} // namespace ziv::AVFilterStubs
