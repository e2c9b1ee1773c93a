#include "binding/AVCodecStubs.h"

namespace ziv::AVCodecStubs {

namespace {
const TEntryRow Rows[] = {ZIV_AVCODEC_ENTRIES(ZIV_ENTRY_ROW)};
}

void BindEntries(const std::string &libraryFileName, TLibHandle handle) {
  BindEntryList(libraryFileName, handle, Rows);
}

void ClearEntries() {
  ClearEntryList(Rows);
}

} // namespace ziv::AVCodecStubs
