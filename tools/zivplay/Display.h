#pragma once
// Whether zivplay has a display to show pictures on, and whether it draws them into a Wayland
// window of its own rather than through SDL's.
#include <string>

#include "Outcome.h"
#include "Switches.h"

namespace ziv {

class TZIVadaru;

extern const char *const VideoDriverVariable;
extern const char *const AudioDriverVariable;

// A run asked to show pictures needs a display: SDL is started before the input is opened, so
// that a run without one ends before anything plays. Empty when the display is there.
std::string DisplayFailure(TZIVadaru &player, const TLastError &lastError);
// Where SDL could only draw on native Wayland through an OpenGL of the processor, zivplay
// draws its pictures itself; a window id, a driver the user named or OpenGL of a graphics
// processor keep SDL's window. SDL's video runs.
bool WantsOwnWaylandWindow(TZIVadaru &player, const TSettings &s);

} // namespace ziv
