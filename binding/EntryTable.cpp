/*
 * Walks rows of symbol name and slot address to fill, reset or check a table's pointers. The
 * required tables let the exception from a missing entry reach their caller, while
 * LoadAndBindOptional turns it into a false result.
 */
#include "binding/EntryTable.h"

namespace ziv {

void BindEntryList(const std::string &libraryFileName, TLibHandle handle,
                   std::span<const TEntryRow> rows) {
  for (const TEntryRow &row : rows)
    BindEntry(libraryFileName, handle, row.Symbol, row.Optional, row.Slot);
}

void ClearEntryList(std::span<const TEntryRow> rows) {
  for (const TEntryRow &row : rows) *row.Slot = nullptr;
}

bool EntryListBound(std::span<const TEntryRow> rows) {
  for (const TEntryRow &row : rows)
    if (!row.Optional && !*row.Slot) return false;
  return true;
}

bool LoadAndBindOptional(const char *libraryFileName, std::span<const TEntryRow> rows) {
  int error = 0;
  TLibHandle handle = LoadLibraryFromDir("", libraryFileName, error);
  if (!handle) return false;
  try {
    BindEntryList(libraryFileName, handle, rows);
    return true;
  } catch (const EEntryNotFound &) {
    // Reset the slots before the library goes, so that none is left pointing into unloaded code.
    ClearEntryList(rows);
    FreeLibraryHandle(handle);
    return false;
  }
}

} // namespace ziv
