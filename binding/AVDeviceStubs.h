/*
 * Defines the few avdevice slots from one list and declares the functions that fill and clear
 * them.
 */
#pragma once
// Entry table of avdevice.
extern "C" {
#include <libavdevice/avdevice.h>
}

#include "binding/EntryTable.h"

#define ZIV_AVDEVICE_ENTRIES(X) \
  X(avdevice_configuration, avdevice_configuration, false) \
  X(avdevice_license, avdevice_license, false) \
  X(avdevice_version, avdevice_version, false) \
  X(avdevice_register_all, avdevice_register_all, false)

namespace ziv {

ZIV_AVDEVICE_ENTRIES(ZIV_ENTRY_SLOT)

namespace AVDeviceStubs {
// Also calls avdevice_register_all once the rows are bound; a missing entry throws before that.
void BindEntries(const std::string &libraryFileName, TLibHandle handle);
void ClearEntries();
} // namespace AVDeviceStubs

} // namespace ziv
