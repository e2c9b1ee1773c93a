/*
 * Lists the swresample functions once and expands that list into slots in ziv; the source file
 * expands the same list again for the table that BindEntries and ClearEntries work on.
 */
#pragma once
// Entry table of swresample.
extern "C" {
#include <libswresample/swresample.h>
}

#include "binding/EntryTable.h"

// Edit this list to add or remove a function, keeping the backslash on each line but the last.
#define ZIV_SWRESAMPLE_ENTRIES(X) \
  X(swresample_configuration, swresample_configuration, false) \
  X(swresample_license, swresample_license, false) \
  X(swresample_version, swresample_version, false) \
  X(swr_alloc, swr_alloc, false) \
  X(swr_alloc_set_opts, swr_alloc_set_opts, false) \
  X(swr_alloc_set_opts2, swr_alloc_set_opts2, false) \
  X(swr_convert, swr_convert, false) \
  X(swr_free, swr_free, false) \
  X(swr_get_class, swr_get_class, false) \
  X(swr_init, swr_init, false) \
  X(swr_set_compensation, swr_set_compensation, false)

namespace ziv {

ZIV_SWRESAMPLE_ENTRIES(ZIV_ENTRY_SLOT)

namespace SwResampleStubs {
void BindEntries(const std::string &libraryFileName, TLibHandle handle);
void ClearEntries();
} // namespace SwResampleStubs

} // namespace ziv
