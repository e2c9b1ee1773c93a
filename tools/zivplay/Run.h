#pragma once
// What a zivplay run does: play the input, describe it (--info) or list the devices.
#include "Outcome.h"
#include "Switches.h"

namespace ziv {

TOutcome Play(const TSettings &s, const TLastError &lastError);
TOutcome Describe(const TSettings &s, const TLastError &lastError);
TOutcome ListDevices(const TSettings &s);

} // namespace ziv
