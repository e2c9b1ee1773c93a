/*
 * Keeps the swscale functions in one macro list, which is expanded here with ZIV_ENTRY_SLOT inside
 * namespace ziv; BindEntries and ClearEntries are declared beside it.
 */
#pragma once
// Entry table of swscale.
extern "C" {
#include <libswscale/swscale.h>
}

#include "binding/EntryTable.h"

// Whatever macro is passed as X is applied to each row in turn. Every row but the last needs its
// trailing backslash, or the list ends early.
#define ZIV_SWSCALE_ENTRIES(X) \
  X(swscale_configuration, swscale_configuration, false) \
  X(swscale_license, swscale_license, false) \
  X(swscale_version, swscale_version, false) \
  X(sws_alloc_context, sws_alloc_context, false) \
  X(sws_freeContext, sws_freeContext, false) \
  X(sws_get_class, sws_get_class, false) \
  X(sws_getCachedContext, sws_getCachedContext, false) \
  X(sws_getContext, sws_getContext, false) \
  X(sws_isSupportedInput, sws_isSupportedInput, false) \
  X(sws_isSupportedOutput, sws_isSupportedOutput, false) \
  X(sws_scale, sws_scale, false) \
  X(sws_getCoefficients, sws_getCoefficients, false) \
  X(sws_setColorspaceDetails, sws_setColorspaceDetails, false) \
  X(sws_getColorspaceDetails, sws_getColorspaceDetails, false)

namespace ziv {

ZIV_SWSCALE_ENTRIES(ZIV_ENTRY_SLOT)

namespace SwScaleStubs {
void BindEntries(const std::string &libraryFileName, TLibHandle handle);
void ClearEntries();
} // namespace SwScaleStubs

} // namespace ziv
