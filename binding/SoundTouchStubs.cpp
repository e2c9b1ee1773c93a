/*
 * Binds and clears the SoundTouch rows, keeping the stored version id in step with them.
 */
#include "binding/SoundTouchStubs.h"

namespace ziv::SoundTouchStubs {

namespace {
const TEntryRow Rows[] = {ZIV_SOUNDTOUCH_ENTRIES(ZIV_ENTRY_ROW)};
}

void BindEntries(const std::string &libraryFileName, TLibHandle handle) {
  BindEntryList(libraryFileName, handle, Rows);
  // Asked only after the rows are bound.
  SoundTouchVersionId = soundtouch_getVersionId();
}

void ClearEntries() {
  SoundTouchVersionId = 0;
  ClearEntryList(Rows);
}

} // namespace ziv::SoundTouchStubs
