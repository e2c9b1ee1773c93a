#pragma once
// What draws the display's OpenGL. Without a graphics processor Mesa draws on the processor
// (llvmpipe and its kin), and SDL's OpenGL renderer then spends several times the decoding's
// cost on every picture; SDL's software renderer, which hands the window's pixels to the X
// server through shared memory, costs a fraction of that.
#include <string>
#include <string_view>

namespace ziv {

enum class TOpenGLKind { Unknown, Hardware, Software };

// What stands for the GL_RENDERER text when the X server offers no direct rendering at all.
inline constexpr const char *NoDirectRenderingText = "the X server renders nothing directly";

// The GL_RENDERER text names a rasteriser that runs on the processor.
bool IsSoftwareOpenGLRenderer(std::string_view renderer);

// Asks the display once per process: an X server without direct rendering draws OpenGL on the
// processor; otherwise a hidden window and a context of its own, both gone again on return,
// tell. rendererName receives the GL_RENDERER text. Unknown (and asked again the
// next time) when no context can be made, e.g. on a video driver without OpenGL. The caller
// holds SDLWindowLock; SDL's video must be running.
TOpenGLKind DisplayOpenGLKind(std::string *rendererName = nullptr);

} // namespace ziv
