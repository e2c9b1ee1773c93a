#pragma once
// Entry table of the Intel Media SDK. Its one entry, MFXInit, has no header in this build, so
// the table is empty; nothing in the system loads the library.
#include "binding/EntryTable.h"

namespace ziv::MFXStubs {
void BindEntries(const std::string &libraryFileName, TLibHandle handle);
void ClearEntries();
} // namespace ziv::MFXStubs
