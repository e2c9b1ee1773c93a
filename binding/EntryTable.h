#pragma once
// Shared machinery of the entry tables. Each table is one list, written once as an X-macro of
// (slot, exported symbol, optional); the slots, the binding rows and the clearing all come
// from it. A slot is typed by decltype of the library header's own declaration and named like
// the function, inside namespace ziv, so calls read exactly like calls into the library and
// hide the header's declaration (which would link the library at build time).
#include <span>
#include <string>

#include "binding/MyUtils.h"

namespace ziv {

struct TEntryRow {
  const char *Symbol;
  void **Slot;
  bool Optional;
};

// Fills the slots in list order; a missing required entry raises EEntryNotFound and leaves
// the slots filled so far for the caller to clear.
void BindEntryList(const std::string &libraryFileName, TLibHandle handle,
                   std::span<const TEntryRow> rows);
void ClearEntryList(std::span<const TEntryRow> rows);
// True when every required slot is filled.
bool EntryListBound(std::span<const TEntryRow> rows);
// For a helper library the program can do without: loads it by the system's search and binds
// the rows; on any failure nothing stays loaded or bound and the answer is false. A library
// once bound stays loaded for the life of the process.
bool LoadAndBindOptional(const char *libraryFileName, std::span<const TEntryRow> rows);

} // namespace ziv

// Deprecated declarations of the media libraries are still valid entries.
#define ZIV_ENTRY_SLOT(slot, symbol, optional)                                                 \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wdeprecated-declarations\"") \
      inline decltype(&::symbol) slot = nullptr;                                               \
  _Pragma("GCC diagnostic pop")
#define ZIV_ENTRY_ROW(slot, symbol, optional) {#symbol, reinterpret_cast<void **>(&slot), optional},

// The binding unit of a table that needs nothing before or after: BindEntries and ClearEntries
// over the list.
#define ZIV_DEFINE_PLAIN_TABLE(Unit, LIST)                                                     \
  namespace ziv::Unit {                                                                        \
  namespace {                                                                                  \
  const TEntryRow Rows[] = {LIST(ZIV_ENTRY_ROW)};                                              \
  }                                                                                            \
  void BindEntries(const std::string &libraryFileName, TLibHandle handle) {                    \
    BindEntryList(libraryFileName, handle, Rows);                                              \
  }                                                                                            \
  void ClearEntries() { ClearEntryList(Rows); }                                                \
  }
