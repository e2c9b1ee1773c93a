#include "player/video/RenderSurface.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <thread>

#include "binding/MyUtils.h"
#include "player/engine/FFBasePlay.h"
#include "player/window/HostWindowCheck.h"
#include "player/video/RendererChoice.h"

// Last: it brings the X11 headers and their macros.
#include <SDL_syswm.h>

namespace ziv {

namespace {

std::string Format(const char *fmt, const char *arg) {
  char text[512];
  std::snprintf(text, sizeof text, fmt, arg ? arg : "");
  return text;
}

// Textures of the session belong to the renderer that goes away; the shown pictures are
// uploaded again into the next one.
void ForgetTextures(TPlaySession &s) {
  s.VisualTexture.reset();
  s.SubtitleTexture.reset();
  s.PictureTexture.reset();
  s.OverlayTexture.reset();
  for (TFrameQueue *q : {&s.PictureFrames, &s.SubtitleFrames})
    for (TFrameSlot &slot : q->Slots) slot.Uploaded = 0;
}

} // namespace

void TSDLWindowDeleter::operator()(SDL_Window *w) const {
  {
    std::lock_guard window(SDLWindowLock());
    SDL_DestroyWindow(w);
  }
  SDLWindowDestroyed();
}

TSDLWindowPtr AdoptSDLWindow(SDL_Window *window) {
  if (window) SDLWindowMade();
  return TSDLWindowPtr(window);
}

TRenderSurface::TRenderSurface(TFFBasePlayer &player, TVideoSettings &settings,
                               TVideoEngineHooks &hooks)
    : player_(player), settings_(settings), hooks_(hooks) {}

TRenderSurface::~TRenderSurface() { Release(); }

void TRenderSurface::Release() {
  std::lock_guard guard(SurfaceLock);
  DestroySessionTextures();
  // The library may be gone already at the end of the process.
  if (!SDL_DestroyRenderer) (void)renderer_.release();
  if (!SDL_DestroyWindow) (void)window_.release();
  DestroySurface();
}

void TRenderSurface::DestroySurface() {
  renderer_.reset();
  window_.reset();
  hostWatch_.Stop();
  player_.RenderWindowID = 0;
  if (ownWindow_) {
    // The id named the window that just went; a host handle set meanwhile stays.
    TWindowHandle own = screenHandle_.exchange(0);
    if (own) player_.ScreenHandle.compare_exchange_strong(own, 0);
  }
  ownWindow_ = false;
}

std::string TRenderSurface::RenderDriverHint() {
  std::lock_guard guard(SurfaceLock);
  return renderDriverHint_;
}

void TRenderSurface::DestroySessionTextures() {
  if (TPlaySession *s = player_.Session) ForgetTextures(*s);
}

int TRenderSurface::OpenVideoOutput(TPlaySession &session) {
  // A destroyed host window was reported once; nothing more is drawn into it.
  if (HandleChangeInProgress || hostGone_) return -1;
  std::lock_guard guard(SurfaceLock);
  int width = player_.ScreenWidth > 0 ? player_.ScreenWidth.load() : settings_.DefaultWidth.load();
  int height = player_.ScreenHeight > 0 ? player_.ScreenHeight.load() : settings_.DefaultHeight.load();
  // On failure the session is closed: it must not be touched any more.
  if (!CreateSurface(screenHandle_, width, height)) return -1;
  session.Width = width;
  session.Height = height;
  return 0;
}

bool TRenderSurface::CreateSurface(TWindowHandle host, int &width, int &height) {
  std::lock_guard guard(SurfaceLock);
  // Taken again below only around SDL's own calls: a failure closes the session, which must
  // not happen while the event pump waits.
  std::unique_lock window(SDLWindowLock());
  // A host window destroyed between two sessions: the check below reports it.
  if (window_ && !ownWindow_ && hostWatch_.Destroyed()) DestroySurface();
  // Nor is a host window resized to the wanted size: it has the size its maker gave it, and
  // one that changed since SDL took it is taken again (see PollHostResize).
  int hostWidth = 0, hostHeight = 0;
  if (window_ && !ownWindow_ && !renderer_ && HostSizeChanged(hostWidth, hostHeight))
    DestroySurface();
  if (window_) {
    if (ownWindow_) SDL_SetWindowSize(window_.get(), width, height);
    else SDL_GetWindowSize(window_.get(), &width, &height);
    if (renderer_) return true;
  } else if (host) {
    ownWindow_ = false;
    std::string notAWindow;
    if (!HostWindowExists(host, notAWindow)) {
      player_.ReportError(Format(CouldNotCreateWindowText, notAWindow.c_str()), true);
      window.unlock();
      player_.CloseSession();
      return false;
    }
    window_ = AdoptSDLWindow(SDL_CreateWindowFrom(reinterpret_cast<const void *>(host)));
    if (window_) {
      SDL_GetWindowSize(window_.get(), &width, &height);
      // SDL hears nothing of a window it did not create, its destruction included.
      hostWatch_.Watch(host);
    }
  } else {
    std::string fileName = hooks_.FileName ? hooks_.FileName() : std::string();
    std::string title = fileName + " @ " + player_.ClassName() + "." + player_.Name();
    // The close of a window of a player's own ends that player's playback alone (see
    // DispatchSDLEvent); SDL would also turn the close of its last window into a quit, which
    // ends every player's.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    window_ = AdoptSDLWindow(SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED,
                                              SDL_WINDOWPOS_UNDEFINED, width, height, OwnWindowFlags));
    ownWindow_ = true;
  }
  if (!window_) {
    ownWindow_ = false;
    player_.ReportError(Format(CouldNotCreateWindowText, SDL_GetError()), true);
    window.unlock();
    player_.CloseSession();
    return false;
  }
  player_.RenderWindowID = SDL_GetWindowID(window_.get());

  TRendererChoice choice = ChooseRenderer(player_);
  const std::string &driverHint = choice.DriverHint;
  bool software = choice.Software;
  if (software && driverHint.empty()) {
    renderer_.reset(SDL_CreateRenderer(window_.get(), -1, SDL_RENDERER_SOFTWARE));
    // Chosen here, not asked for: without it the ordinary choice still stands.
    if (!renderer_) software = false;
  }
  if (!renderer_) {
    renderer_.reset(SDL_CreateRenderer(window_.get(), -1, AcceleratedRendererFlags));
    if (!renderer_) {
      GetLogger()->LogFmt(&player_, llWarning, AcceleratedRendererFailedText, SDL_GetError());
      renderer_.reset(SDL_CreateRenderer(window_.get(), -1, 0));
    }
  }
  if (renderer_) {
    renderThread_ = std::this_thread::get_id();
    // Read after the renderer: an OpenGL renderer makes SDL create its own window anew.
    SDL_SysWMinfo wm{};
    SDL_VERSION(&wm.version);
    if (SDL_GetWindowWMInfo(window_.get(), &wm)) {
      if (wm.subsystem == SDL_SYSWM_X11) {
        // Errors of the display SDL draws through are answered by the player from now on.
        SetSDLDisplay(wm.info.x11.display);
        InstallXErrorHandlers();
        if (ownWindow_) {
          // The application sees the window's id as the player's ScreenHandle while it exists.
          screenHandle_ = TWindowHandle(wm.info.x11.window);
          player_.ScreenHandle = screenHandle_.load();
        }
      }
    } else if (ownWindow_) {
      GetLogger()->LogFmt(&player_, llError, GetWindowWMInfoFailedText, SDL_GetError());
    }
    SDL_RendererInfo info{};
    bool gotInfo = SDL_GetRendererInfo(renderer_.get(), &info) == 0;
    // A fallback may have ended on the software renderer too: its rules follow what it is.
    if (gotInfo && info.name && std::strcmp(info.name, SoftwareRenderDriver) == 0) software = true;
    if (gotInfo)
      GetLogger()->LogFmt(&player_, llInfo, CurrentRenderDriverText, info.name, int(info.flags),
                          int(info.num_texture_formats), int(info.texture_formats[0]),
                          info.max_texture_width, info.max_texture_height);
    renderDriverHint_ = driverHint;
    softwareRenderer_ = software;
    return true;
  }
  player_.ReportError(Format(CouldNotCreateRendererText, SDL_GetError()), true);
  // A window made from the host window leaves the host window mapped on X11.
  DestroySurface();
  window.unlock();
  player_.CloseSession();
  return false;
}

void TRenderSurface::CloseVideoOutput() {
  std::lock_guard guard(SurfaceLock);
  if (renderer_) {
    bool closingForOpen = hooks_.ClosingForOpen && hooks_.ClosingForOpen();
    if (!closingForOpen) {
      TRGBColor bg = settings_.BackgroundColor.Get();
      SDL_SetRenderDrawColor(renderer_.get(), bg.R, bg.G, bg.B, 255);
      SDL_RenderClear(renderer_.get());
      std::lock_guard present(PresentLock);
      SDL_RenderPresent(renderer_.get());
    }
    DestroySessionTextures();
    renderer_.reset();
  }
  // SDL's software renderer draws through the window's own surface, which does not follow a
  // later size of the host window: that window is made anew by the next session. A window of
  // the player's own shows this playback only (its user may just have closed it): it goes
  // with it, and the next playback without a host window makes its own.
  if (window_ && (softwareRenderer_ || ownWindow_)) {
    DestroySurface();
    screenHandle_ = 0;
  }
  // The next session finds out for itself whether the handle names a window.
  hostGone_ = false;
}

bool TRenderSurface::TryChangeScreenHandle(TWindowHandle handle) {
  TWindowHandle old = screenHandle_;
  // The host names a window again after its window was destroyed: X reuses window ids.
  if (handle == old && !HandleChangeInProgress && !hostGone_) return true;
  std::unique_lock lock(SurfaceLock, std::try_to_lock);
  if (!lock.owns_lock()) {
    GetLogger()->LogFmt(&player_, llError, ChangeScreenHandleFailedText, int(old), int(handle));
    return false;
  }
  if (!window_) {
    screenHandle_ = handle;
    hostGone_ = false;
    return true;
  }
  if (renderer_ && renderThread_ != std::this_thread::get_id()) {
    // Releasing the renderer here would pull its OpenGL context from under the play thread:
    // that thread makes the change at its next refresh, which this request forces.
    wantedHandle_ = handle;
    changeWanted_ = true;
    if (TPlaySession *s = player_.Session) s->ForceRefresh = 1;
    return false;
  }
  ChangeScreenHandleLocked(handle);
  return true;
}

void TRenderSurface::CarryOutHandleChange() {
  if (!changeWanted_) return;
  std::lock_guard guard(SurfaceLock);
  if (!changeWanted_) return;
  changeWanted_ = false;
  if (!renderer_ || renderThread_ == std::this_thread::get_id())
    ChangeScreenHandleLocked(wantedHandle_);
}

void TRenderSurface::ChangeScreenHandleLocked(TWindowHandle handle) {
  TWindowHandle old = screenHandle_;
  HandleChangeInProgress = true;
  DestroySessionTextures();
  DestroySurface();
  hostGone_ = false;
  GetLogger()->LogFmt(&player_, llInfo, ScreenHandleChangedText, int(old), int(handle));
  screenHandle_ = handle;
  // The next refresh builds the surface in the new window.
  if (TPlaySession *s = player_.Session) s->ForceRefresh = 1;
  HandleChangeInProgress = false;
}

std::string TRenderSurface::CheckHostWindow() {
  std::lock_guard guard(SurfaceLock);
  if (!window_ || ownWindow_ || !hostWatch_.Destroyed()) return {};
  std::string text = StrPrintf(HostWindowDestroyedText, static_cast<unsigned long>(screenHandle_));
  player_.ReportError(text, false);
  // SDL leaves a window it did not create to its maker: only SDL's own part of it goes.
  DestroySessionTextures();
  DestroySurface();
  hostGone_ = true;
  return text;
}

void TRenderSurface::SetScreenHandle(TWindowHandle handle) {
  while (!TryChangeScreenHandle(handle)) {
    if (IsMainThread()) ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(ScreenHandleRetryMs));
  }
}

int TRenderSurface::ReallocTexture(TSDLTexturePtr &slot, Uint32 format, int width, int height,
                                   SDL_BlendMode blend, bool clear) {
  Uint32 current = 0;
  int access = 0, w = 0, h = 0;
  if (slot && SDL_QueryTexture(slot.get(), &current, &access, &w, &h) == 0 && current == format &&
      w == width && h == height)
    return 0;
  slot.reset();
  if (!renderer_) return -1;
  slot.reset(SDL_CreateTexture(renderer_.get(), format, SDL_TEXTUREACCESS_STREAMING, width, height));
  if (!slot) return -1;
  if (SDL_SetTextureBlendMode(slot.get(), blend) < 0) return -1;
  if (clear) {
    void *pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(slot.get(), nullptr, &pixels, &pitch) < 0) return -1;
    std::memset(pixels, 0, size_t(pitch) * size_t(height));
    SDL_UnlockTexture(slot.get());
  }
  GetLogger()->LogFmt(&player_, llVerbose, CreatedTextureText, width, height,
                      SDL_GetPixelFormatName(format));
  return 0;
}

void TRenderSurface::FillRect(int x, int y, int w, int h) {
  if (w <= 0 || h <= 0) return;
  std::lock_guard guard(PresentLock);
  SDL_Rect rect{x, y, w, h};
  if (renderer_) SDL_RenderFillRect(renderer_.get(), &rect);
}

void TRenderSurface::HostWindowResized(int width, int height) {
  if (width <= 0 || height <= 0) return;
  if (!player_.Session) {
    // No play thread takes it: the next surface starts at this size.
    player_.ScreenWidth = width;
    player_.ScreenHeight = height;
    return;
  }
  {
    std::lock_guard guard(resizeLock_);
    resizePending_ = true;
    resizeWidth_ = width;
    resizeHeight_ = height;
    // The software renderer's window surface must follow at once.
    resizeDue_ = ClockNow() + (softwareRenderer_ ? 0.0 : ResizeSettleTime);
  }
  // Wakes the refresh of a paused session too; it keeps going until the size is taken.
  player_.RequestRefresh(player_.Session);
}

void TRenderSurface::HostWindowExposed() {
  if (Uint32 id = player_.RenderWindowID) player_.EventQueue.Put(WindowEvent(id, WindowExposedCode));
}

bool TRenderSurface::HostSizeChanged(int &width, int &height) {
  width = height = 0;
  int sdlWidth = 0, sdlHeight = 0;
  {
    std::lock_guard window(SDLWindowLock());
    SDL_GetWindowSize(window_.get(), &sdlWidth, &sdlHeight);
  }
  // Without Xlib SDL's size is all there is.
  if (!HostWindowSize(screenHandle_, width, height)) {
    width = height = 0;
    return false;
  }
  return width != sdlWidth || height != sdlHeight;
}

bool TRenderSurface::ResizePending() {
  std::lock_guard guard(resizeLock_);
  return resizePending_;
}

void TRenderSurface::PollHostResize(double now) {
  int width, height;
  {
    std::lock_guard guard(resizeLock_);
    if (!resizePending_ || now < resizeDue_) return;
    resizePending_ = false;
    width = resizeWidth_;
    height = resizeHeight_;
  }
  Uint32 id;
  {
    std::lock_guard guard(SurfaceLock);
    // SDL does not watch a window it did not create, and its one way to learn a new size,
    // SDL_SetWindowSize, would resize the host's window itself (to a wrong size, when the
    // host counts in other units or has changed it again meanwhile). The next display step
    // makes the SDL window from the host window anew instead, at the size that window has.
    // The renderer goes only on the thread it is current on.
    int hostWidth = 0, hostHeight = 0;
    if (window_ && !ownWindow_ && HostSizeChanged(hostWidth, hostHeight) &&
        (!renderer_ || renderThread_ == std::this_thread::get_id())) {
      DestroySessionTextures();
      DestroySurface();
      if (TPlaySession *s = player_.Session) s->ForceRefresh = 1;
    }
    // The size the window has is the one drawn into, whatever units the host told it in.
    if (hostWidth > 0 && hostHeight > 0) {
      width = hostWidth;
      height = hostHeight;
    }
    id = player_.RenderWindowID;
  }
  if (id) {
    player_.EventQueue.Put(WindowEvent(id, WindowResizedCode, width, height));
  } else {
    player_.ScreenWidth = width;
    player_.ScreenHeight = height;
  }
}

} // namespace ziv
