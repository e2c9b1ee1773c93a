#pragma once
// The one thing the window layer and the video output both name: an X11 window.
#include <cstdint>

namespace ziv {

// An X11 window id; 0 for none.
using TWindowHandle = uintptr_t;

}  // namespace ziv
