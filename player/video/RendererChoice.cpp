#include "player/video/RendererChoice.h"

#include <strings.h>

#include "player/engine/FFBasePlay.h"
#include "player/video/OpenGLProbe.h"
#include "player/video/RenderSurface.h"
#include "player/window/SDL2Stubs.h"

namespace ziv {

namespace {

constexpr const char *RenderDriverHint = "SDL_RENDER_DRIVER";
constexpr const char *ScaleQualityHint = "SDL_RENDER_SCALE_QUALITY";
constexpr const char *FramebufferAccelerationHint = "SDL_FRAMEBUFFER_ACCELERATION";
// SDL 2.26's drivers whose windows have no framebuffer of their own: SDL emulates one with a
// texture of an accelerated renderer.
constexpr const char *DriversWithoutFramebuffer[] = {"wayland", "KMSDRM"};

} // namespace

bool DriverHasOwnFramebuffer(const std::string &videoDriver) {
  for (const char *driver : DriversWithoutFramebuffer)
    if (::strcasecmp(videoDriver.c_str(), driver) == 0) return false;
  return true;
}

TRendererChoice ChooseRenderer(TFFBasePlayer &player) {
  TRendererChoice choice;
  SDL_SetHint(ScaleQualityHint, "linear");
  const char *hint = SDL_GetHint(RenderDriverHint);
  choice.DriverHint = hint ? hint : "";
  // SDL itself reads the hint without regard to letter case.
  bool asked = ::strcasecmp(choice.DriverHint.c_str(), SoftwareRenderDriver) == 0;
  if (!choice.DriverHint.empty() && !asked) return choice;
  const char *current = SDL_GetCurrentVideoDriver ? SDL_GetCurrentVideoDriver() : nullptr;
  std::string videoDriver = current ? current : "";
  bool ownFramebuffer = DriverHasOwnFramebuffer(videoDriver);
  std::string glRenderer;
  TOpenGLKind gl = DisplayOpenGLKind(&glRenderer);
  choice.Software = asked;
  if (gl == TOpenGLKind::Software && !asked) {
    if (ownFramebuffer) {
      GetLogger()->LogFmt(&player, llInfo, SoftwareOpenGLText, glRenderer.c_str());
      choice.Software = true;
    } else {
      GetLogger()->LogFmt(&player, llInfo, SoftwareOpenGLUnfilteredText, glRenderer.c_str(),
                          videoDriver.c_str());
      SDL_SetHint(ScaleQualityHint, "nearest");
    }
  }
  // SDL would otherwise hand the software renderer's pixels to the window through an OpenGL
  // texture: the cost this renderer is here to avoid. Without a framebuffer of the driver's
  // that texture is the only way to the window, and this player's software pictures are lost
  // there once the compositor gives the window another size: SDL's renderer fails instead and
  // the accelerated one, unfiltered, draws.
  if (choice.Software && gl != TOpenGLKind::Hardware) {
    SDL_SetHint(FramebufferAccelerationHint, "0");
    if (!ownFramebuffer) {
      GetLogger()->LogFmt(&player, llInfo, NoSoftwareRendererText, videoDriver.c_str());
      SDL_SetHint(ScaleQualityHint, "nearest");
    }
  }
  return choice;
}

} // namespace ziv
