#include "player/video/OpenGLProbe.h"

#include <mutex>

#include "player/video/RenderSurface.h"
#include "player/window/SDL2Stubs.h"
#include "player/window/X11Stubs.h"

namespace ziv {

namespace {

// GL_RENDERER, from GL/gl.h; the header itself is not needed for one constant.
constexpr unsigned GLRendererName = 0x1F01;

struct TGLContextDeleter {
  void operator()(void *context) const { SDL_GL_DeleteContext(context); }
};

std::mutex probeLock;
TOpenGLKind knownKind = TOpenGLKind::Unknown;
std::string knownRenderer;

// Without any way to hand rendering to a graphics processor (DRI for Mesa's drivers, NV-GLX
// for NVIDIA's own), an X server's OpenGL can only be drawn on the processor: Xvfb, VNC
// servers, a display forwarded over ssh. Answering from the server's extensions spares the
// process loading the whole OpenGL stack (its compiler among it) for a probe.
bool XServerRendersDirectly(bool &known) {
  known = false;
  if (!SDL_GetCurrentVideoDriver) return false;
  const char *video = SDL_GetCurrentVideoDriver();
  if (!video || std::string_view(video) != "x11" || !X11Stubs::Load()) return false;
  Display *display = XOpenDisplay(nullptr);
  if (!display) return false;
  known = true;
  bool direct = false;
  for (const char *extension : {"DRI3", "DRI2", "NV-GLX"}) {
    int opcode = 0, event = 0, error = 0;
    if (XQueryExtension(display, extension, &opcode, &event, &error)) direct = true;
  }
  XCloseDisplay(display);
  return direct;
}

} // namespace

bool IsSoftwareOpenGLRenderer(std::string_view renderer) {
  for (std::string_view name : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"})
    if (renderer.find(name) != std::string_view::npos) return true;
  return false;
}

TOpenGLKind DisplayOpenGLKind(std::string *rendererName) {
  std::lock_guard guard(probeLock);
  bool serverKnown = false;
  if (knownKind == TOpenGLKind::Unknown && !XServerRendersDirectly(serverKnown) && serverKnown) {
    knownKind = TOpenGLKind::Software;
    knownRenderer = NoDirectRenderingText;
  }
  if (knownKind == TOpenGLKind::Unknown && SDL_GL_CreateContext && SDL_GL_DeleteContext &&
      SDL_GL_GetProcAddress) {
    TSDLWindowPtr window = AdoptSDLWindow(SDL_CreateWindow("OpenGL probe", SDL_WINDOWPOS_UNDEFINED,
                                                           SDL_WINDOWPOS_UNDEFINED, 1, 1,
                                                           SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN));
    std::unique_ptr<void, TGLContextDeleter> context(window ? SDL_GL_CreateContext(window.get())
                                                            : nullptr);
    using TGetString = const unsigned char *(*)(unsigned);
    auto getString = context ? reinterpret_cast<TGetString>(SDL_GL_GetProcAddress("glGetString"))
                             : nullptr;
    const unsigned char *text = getString ? getString(GLRendererName) : nullptr;
    if (text) {
      knownRenderer = reinterpret_cast<const char *>(text);
      knownKind = IsSoftwareOpenGLRenderer(knownRenderer) ? TOpenGLKind::Software
                                                          : TOpenGLKind::Hardware;
    }
  }
  if (rendererName) *rendererName = knownRenderer;
  return knownKind;
}

} // namespace ziv
