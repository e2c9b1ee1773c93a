/*
 * Binding and clearing do nothing, so neither can fail here.
 */
#include "binding/MFXStubs.h"

namespace ziv::MFXStubs {

void BindEntries(const std::string &, TLibHandle) {}
void ClearEntries() {}

} // namespace ziv::MFXStubs
