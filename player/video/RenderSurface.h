#pragma once
// The render surface of one player: an SDL window made from the host window (the X11 window
// of the application's video panel) or, without one, a window of the player's own, and the
// renderer of that window, created and used on the play thread.
//
// X11 has no window procedure to take over: the host tells the player when its window was
// resized or exposed, and the surface turns that into the window events that SDL's own windows
// produce, for the play thread. A resize is applied once it has settled (no newer size for
// ResizeSettleTime); until then the picture keeps its shape at the old size.
//
// Lock order: PlayLock (play thread) -> SurfaceLock -> PresentLock. SurfaceLock guards the
// window, the renderer, the session's textures and the handle change; the display step and the
// main thread enter it without waiting where each would otherwise wait for the other.
// PresentLock is held around every SDL_RenderPresent and SDL_RenderFillRect.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "player/engine/EngineHandles.h"
#include "player/window/HostWindowCheck.h"
#include "player/video/VideoOutputTypes.h"

namespace ziv {

class TFFBasePlayer;

inline constexpr const char *CouldNotCreateWindowText = "Could not create SDL window: %s";
inline constexpr const char *CouldNotCreateRendererText = "Could not create SDL renderer: %s";
inline constexpr const char *AcceleratedRendererFailedText =
    "Failed to initialize a hardware accelerated renderer: %s";
inline constexpr const char *CurrentRenderDriverText =
    "Current render driver: %s, flags: %d, formats num: %d, formats: %d, width: %d, height: %d";
inline constexpr const char *GetWindowWMInfoFailedText = "SDL_GetWindowWMInfo(): %s";
inline constexpr const char *ChangeScreenHandleFailedText = "Failed to change ScreenHandle from %d to %d";
inline constexpr const char *ScreenHandleChangedText = "ScreenHandle changed from %d to %d";
inline constexpr const char *CreatedTextureText = "Created %dx%d texture with %s.";
inline constexpr const char *HostWindowDestroyedText =
    "ScreenHandle %lu was destroyed while playing: no more pictures are drawn into it";
inline constexpr const char *SoftwareRenderDriver = "software";

// How long a host window's size must stay unchanged before the surface takes it.
inline constexpr double ResizeSettleTime = 0.1;
// Pause between two tries of a screen-handle change.
inline constexpr int ScreenHandleRetryMs = 10;
// SDL_CreateRenderer flags: accelerated and synchronised with the display.
inline constexpr Uint32 AcceleratedRendererFlags = SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC;
// SDL_CreateWindow flags of a window of the player's own: shown, resizable, with input focus,
// high-DPI aware.
inline constexpr Uint32 OwnWindowFlags =
    SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_INPUT_FOCUS | SDL_WINDOW_ALLOW_HIGHDPI;

// Destroys the window under SDLWindowLock.
struct TSDLWindowDeleter {
  void operator()(SDL_Window *w) const;
};
struct TSDLRendererDeleter {
  void operator()(SDL_Renderer *r) const { SDL_DestroyRenderer(r); }
};
using TSDLWindowPtr = std::unique_ptr<SDL_Window, TSDLWindowDeleter>;
// Owns a window just made by SDL (none when it failed), counted for the event thread.
TSDLWindowPtr AdoptSDLWindow(SDL_Window *window);
using TSDLRendererPtr = std::unique_ptr<SDL_Renderer, TSDLRendererDeleter>;

class TRenderSurface {
public:
  TRenderSurface(TFFBasePlayer &player, TVideoSettings &settings, TVideoEngineHooks &hooks);
  // Destroys the renderer and the window (the host window itself stays).
  ~TRenderSurface();
  // The same, ahead of the destruction: the player releases its surface before it leaves SDL.
  void Release();
  TRenderSurface(const TRenderSurface &) = delete;
  TRenderSurface &operator=(const TRenderSurface &) = delete;

  std::recursive_mutex SurfaceLock;
  std::recursive_mutex PresentLock;
  // Set while a screen-handle change rebuilds the surface.
  std::atomic<bool> HandleChangeInProgress{false};

  TWindowHandle ScreenHandle() const { return screenHandle_; }
  // Read under SurfaceLock.
  SDL_Window *Window() const { return window_.get(); }
  SDL_Renderer *Renderer() const { return renderer_.get(); }
  bool OwnWindow() const { return ownWindow_; }
  std::string RenderDriverHint();
  // The renderer in use is SDL's "software" renderer: asked for by the render-driver hint, or
  // chosen without a hint because the display's OpenGL draws on the processor.
  bool SoftwareRenderer() const { return softwareRenderer_; }

  // Makes sure window and renderer exist (display step, play thread). 0, or -1 when the
  // surface cannot be made (reported; the session is then closed).
  int OpenVideoOutput(TPlaySession &session);
  // Window and renderer for host (0: a window of the player's own); width and height are the
  // wanted size in and the real size out. False after reporting the failure and closing the
  // session.
  bool CreateSurface(TWindowHandle host, int &width, int &height);
  // Releases the renderer after clearing the window to the background (unless the player is
  // closing for the next open); with the software renderer also the window.
  void CloseVideoOutput();
  // Moves the surface to another host window; false (logged) when the surface is busy, and
  // false while the renderer's own thread has yet to carry the change out.
  bool TryChangeScreenHandle(TWindowHandle handle);
  // Retries TryChangeScreenHandle every ScreenHandleRetryMs until it succeeds.
  void SetScreenHandle(TWindowHandle handle);
  // Play thread, before each refresh: carries out a handle change asked for on another thread.
  void CarryOutHandleChange();
  // Display step, under SurfaceLock: when the host window was destroyed, releases window and
  // renderer, logs it and returns the text for the player's OnError; empty otherwise. Until
  // the session ends or the handle changes, no surface is made again in the dead window.
  std::string CheckHostWindow();

  // Makes the slot hold a streaming texture of that format and size. 0 or -1.
  int ReallocTexture(TSDLTexturePtr &slot, Uint32 format, int width, int height,
                     SDL_BlendMode blend, bool clear);
  // Fills the rectangle with the current draw colour; nothing unless w and h are positive.
  void FillRect(int x, int y, int w, int h);

  // The host tells of its window: new size (any thread), or that it must be drawn again.
  void HostWindowResized(int width, int height);
  void HostWindowExposed();
  // Play thread: hands a settled host resize to SDL and the player's event queue.
  void PollHostResize(double now);
  // A host size is waiting to settle.
  bool ResizePending();

private:
  void DestroySessionTextures();
  // Under SurfaceLock, with a window made from the host window: the size the host window has
  // now (0 x 0 when it cannot be read), and whether SDL's idea of it differs.
  bool HostSizeChanged(int &width, int &height);
  // Under SurfaceLock: renderer and window go, the next display step makes them for handle.
  void ChangeScreenHandleLocked(TWindowHandle handle);
  // Under SurfaceLock: the renderer, then the window and the watch of its host window.
  void DestroySurface();

  TFFBasePlayer &player_;
  TVideoSettings &settings_;
  TVideoEngineHooks &hooks_;
  std::atomic<TWindowHandle> screenHandle_{0};
  TSDLWindowPtr window_;
  TSDLRendererPtr renderer_; // declared after the window: destroyed first
  bool ownWindow_ = false;
  // The host window the SDL window was made from; gone: it was destroyed while in use.
  THostWindowWatch hostWatch_;
  std::atomic<bool> hostGone_{false};
  std::string renderDriverHint_;
  std::atomic<bool> softwareRenderer_{false};
  // An OpenGL renderer is current on the thread that made it: it is used and released there
  // only. A handle change asked for elsewhere waits in wantedHandle_ (under SurfaceLock).
  std::thread::id renderThread_;
  std::atomic<bool> changeWanted_{false};
  TWindowHandle wantedHandle_ = 0;

  // A host size waiting to settle; a leaf lock.
  std::mutex resizeLock_;
  bool resizePending_ = false;
  int resizeWidth_ = 0, resizeHeight_ = 0;
  double resizeDue_ = 0;
};

} // namespace ziv
