#pragma once
// Which SDL renderer a new window's pictures go through, and the hints it is made with. On a
// display whose OpenGL draws on the processor, SDL's OpenGL renderer costs several times the
// decoding: where the video driver gives a window pixels of its own to write (X11: shared
// memory with the server), SDL's software renderer writes them directly. SDL's Wayland
// driver gives none: its software renderer would draw into an OpenGL texture all the same,
// so there the OpenGL renderer stays and samples its textures without filtering, which costs
// llvmpipe half of what linear filtering does per pixel shown.
#include <string>

namespace ziv {

class TFFBasePlayer;

inline constexpr const char *SoftwareOpenGLText =
    "OpenGL of this display draws on the processor (%s): pictures go through the software renderer";
inline constexpr const char *SoftwareOpenGLUnfilteredText =
    "OpenGL of this display draws on the processor (%s) and the video driver %s gives a window no "
    "pixels of its own: pictures go through OpenGL, unfiltered";

inline constexpr const char *NoSoftwareRendererText =
    "SDL's software renderer has no window pixels of its own on the video driver %s: pictures go "
    "through OpenGL, unfiltered";

struct TRendererChoice {
  // SDL_RENDER_DRIVER as the user set it (empty: the player chooses).
  std::string DriverHint;
  // SDL's software renderer is tried first (asked for, or chosen here).
  bool Software = false;
};

// Sets SDL's hints for the renderer of the window about to get one and says what to try. The
// caller holds SDLWindowLock; SDL's video runs. A user's SDL_RENDER_DRIVER and
// SDL_RENDER_SCALE_QUALITY (SDL's own variables) win over what is chosen here.
TRendererChoice ChooseRenderer(TFFBasePlayer &player);

// Whether SDL's video driver gives a window a framebuffer of its own (not drawn through a
// renderer of SDL's).
bool DriverHasOwnFramebuffer(const std::string &videoDriver);

} // namespace ziv
