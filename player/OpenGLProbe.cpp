/*
 * Tells whether the display's OpenGL is software or hardware by creating a context on a hidden 1x1
 * window and reading its renderer string. The answer is kept for the process under a lock, so
 * later calls create no window; a probe that gets no string leaves the kind Unknown, and the next
 * call tries again.
 */
#include "player/OpenGLProbe.h"

#include <mutex>

#include "player/RenderSurface.h"
#include "player/SDL2Stubs.h"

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

} // namespace

bool IsSoftwareOpenGLRenderer(std::string_view renderer) {
  // A case-sensitive substring match, since drivers add details: "llvmpipe (LLVM, 256 bits)"
  // counts as software.
  for (std::string_view name : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"})
    if (renderer.find(name) != std::string_view::npos) return true;
  return false;
}

TOpenGLKind DisplayOpenGLKind(std::string *rendererName) {
  std::lock_guard guard(probeLock);
  if (knownKind == TOpenGLKind::Unknown && SDL_GL_CreateContext && SDL_GL_DeleteContext &&
      SDL_GL_GetProcAddress) {
    TSDLWindowPtr window(SDL_CreateWindow("OpenGL probe", SDL_WINDOWPOS_UNDEFINED,
                                          SDL_WINDOWPOS_UNDEFINED, 1, 1,
                                          SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN));
    // Declared after the window, so it is destroyed first. Creating it also makes it current on
    // this thread, which glGetString needs.
    std::unique_ptr<void, TGLContextDeleter> context(window ? SDL_GL_CreateContext(window.get())
                                                            : nullptr);
    using TGetString = const unsigned char *(*)(unsigned);
    auto getString = context ? reinterpret_cast<TGetString>(SDL_GL_GetProcAddress("glGetString"))
                             : nullptr;
    const unsigned char *text = getString ? getString(GLRendererName) : nullptr;
    if (text) {
      // Copied, because the driver's string need not outlive the context.
      knownRenderer = reinterpret_cast<const char *>(text);
      knownKind = IsSoftwareOpenGLRenderer(knownRenderer) ? TOpenGLKind::Software
                                                          : TOpenGLKind::Hardware;
    }
  }
  if (rendererName) *rendererName = knownRenderer;
  return knownKind;
}

} // namespace ziv
