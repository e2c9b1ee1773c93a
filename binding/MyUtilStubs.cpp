/*
 * Expands the entry list into rows pairing each symbol name with its slot's address; binding and
 * clearing walk those same rows.
 */
#include "binding/MyUtilStubs.h"

namespace ziv::MyUtilStubs {

namespace {
#define ZIV_CRT_ROW(slot, symbol, type) {#symbol, reinterpret_cast<void **>(&crt::slot), false},
const TEntryRow Rows[] = {ZIV_CRT_ENTRIES(ZIV_CRT_ROW)};
#undef ZIV_CRT_ROW
} // namespace

void BindEntries(const std::string &libraryFileName, TLibHandle handle) {
  BindEntryList(libraryFileName, handle, Rows);
}

void ClearEntries() { ClearEntryList(Rows); }

} // namespace ziv::MyUtilStubs
