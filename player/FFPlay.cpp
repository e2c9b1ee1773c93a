// The player component's front: library and SDL start-up, the input format, Open with its
// checks, the file-opened notification, creation and destruction.
#include "player/FFPlay.h"

#include <cstdio>

#include "binding/FFLoad.h"
#include "binding/MyUtils.h"
#include "binding/Supplements.h"
#include "player/engine/DemuxThread.h"
#include "player/video/Presentation.h"
#include "player/engine/FilterGraphs.h"
#include "player/window/HostWindowCheck.h"
#include "player/window/SDLLoader.h"

namespace ziv {

namespace {

// An open still under way is waited for in steps of this length, this many times.
constexpr int PendingOpenStepMs = 10;
constexpr int PendingOpenSteps = 1000;
// Stops of playbacks that handlers started while Open stopped the previous one.
constexpr int MaxStopsBeforeOpen = 3;

const TLibraryKinds MediaLibraries = PlayerLibraries.Without(lkSDL2);

} // namespace

TCustomPlayer::TCustomPlayer(TFFBaseComponent *owner) : TFFBasePlayer(owner) {
  TVideoEngineHooks &hooks = Video.Hooks;
  hooks.BuildVideoGraph = [this](AVFilterGraph *graph, TPlaySession &session, AVFrame *frame) {
    // Without a hook or a filter of the host's, a picture goes to its texture in any format
    // SDL can show: a capture's packed RGB is converted once, by the renderer, not twice.
    // A host that takes YUV420P takes the graph's own pictures (null: yuv420p alone).
    std::string filters = VideoFilters;
    bool direct = !Video.Settings.VideoHook && !Video.Settings.FrameHook && filters.empty() &&
                  Video.HostSink().Format() != THostPictureFormat::YUV420P;
    return ConfigureVideoFilters(*this, graph, session, frame, filters,
                                 direct ? DisplayPixelFormats().data() : nullptr);
  };
  hooks.TogglePause = [this](TPlaySession &session) { TogglePause(&session); };
  hooks.DoError = [this](TErrorType error, const std::string &text) { DoError(error, text); };
  hooks.AudioCallbackTime = [this] { return AudioCallbackTime.load(); };
  hooks.ClosingForOpen = [this] { return ClosingForOpen.load(); };
  hooks.FileName = [this] { return std::string(FileName); };
}

TCustomPlayer::~TCustomPlayer() {
  EndForDestruction();
  Video.Surface.Release();
  if (TSDLLoader *loader = TSDLLoader::Existing()) loader->Leave(this);
}

void TCustomPlayer::EndForDestruction() {
  // The open of a player that goes is not wanted any more: cancel its blocking input call
  // rather than wait for it (an input that never answers would hold the close for 10 s).
  if (OpenPending) Stop(false);
  WaitForPendingOpen();
  // No further callbacks reach the application.
  OnPosition = nullptr;
  OnPosition2 = nullptr;
  OnState = nullptr;
  OnAudioHook = nullptr;
  OnVideoHook = nullptr;
  OnFrameHook = nullptr;
  OnVideoRender = nullptr;
  OnHostPicture = nullptr;
  // The play thread calls this class's operations: it ends before they go. Everything of
  // the sessions and the surface go before SDL, which the last player to leave shuts down.
  EndPlayback();
}

bool TCustomPlayer::LibrariesLoaded() {
  if (!FFLoader().LibsLoaded(PlayerLibraries)) return false;
  std::lock_guard guard(OptionsLock);
  Options.Reset();
  return true;
}

bool TCustomPlayer::LoadLibraries(const std::string &folder) {
  TFFLoader &loader = FFLoader();
  if (LibrariesLoaded()) {
    // Loaded by the host itself, or by another player: the optional ones may still be missing.
    LoadOptionalLibraries();
    return true;
  }
  loader.SetLibraryPath(folder);
  if (!loader.LoadLibs(PlayerLibraries)) {
    ReportError(loader.LastErrMsg(), true);
    return false;
  }
  {
    std::lock_guard guard(OptionsLock);
    Options.Reset();
  }
  LoadOptionalLibraries();
  if (TSDLLoader *sdl = TSDLLoader::Instance()) {
    for (size_t i = 0; i < sdl->AudioDrivers.size(); ++i)
      GetLogger()->LogFmt(this, llInfo, AvailableAudioDriverText, int(i), sdl->AudioDrivers[i].c_str());
    for (size_t i = 0; i < sdl->VideoDrivers.size(); ++i)
      GetLogger()->LogFmt(this, llInfo, AvailableVideoDriverText, int(i), sdl->VideoDrivers[i].c_str());
  }
  int renderDrivers = SDL_GetNumRenderDrivers();
  for (int i = 0; i < renderDrivers; ++i) {
    SDL_RendererInfo info{};
    if (SDL_GetRenderDriverInfo(i, &info) != 0) continue;
    GetLogger()->LogFmt(this, llInfo, AvailableRenderDriverText, i, info.name ? info.name : "",
                        int(info.flags), int(info.num_texture_formats),
                        int(info.num_texture_formats ? info.texture_formats[0] : 0),
                        info.max_texture_width, info.max_texture_height);
  }
  return true;
}

void TCustomPlayer::LoadOptionalLibraries() {
  TFFLoader &loader = FFLoader();
  // Without SoundTouch, tempo and pitch stay as decoded; without libass, text subtitles are
  // not shown and messages over the picture only reach the log. Playback works all the same.
  for (TLibraryKind kind : {lkSoundTouch, lkAss})
    if (!loader.LibLoaded(kind) && !loader.LoadLib(kind))
      GetLogger()->Log(this, llWarning, loader.LastErrMsg());
}

bool TCustomPlayer::InitializeSDL() {
  TSDLLoader *loader = TSDLLoader::Instance();
  if (!loader) {
    ReportError(SDLNotLoadedText, true);
    return false;
  }
  // The host-drawn output makes no window: SDL plays the sound only, and needs no display.
  bool withVideo = HostPictureFormat == THostPictureFormat::None;
  if (loader->Join(this)) {
    if (!withVideo) return true;
    // The SDL event thread may be pumping events meanwhile: SDL's video must not start under
    // it. The only place that takes the loader's lock inside SDLWindowLock.
    std::lock_guard window(SDLWindowLock());
    if (!loader->StartVideo()) {
      ReportError(loader->LastError, true);
      return false;
    }
    return true;
  }
  if (!loader->Start(this, WantedAudioDriver, withVideo, WantedVideoDriver)) {
    ReportError(loader->LastError, true);
    return false;
  }
  GetLogger()->LogFmt(this, llInfo, CurrentVideoDriverText, loader->CurrentVideoDriver.c_str());
  GetLogger()->LogFmt(this, llInfo, CurrentAudioDriverText, loader->CurrentAudioDriver.c_str());
  for (size_t i = 0; i < loader->AudioDevices.size(); ++i)
    GetLogger()->LogFmt(this, llInfo, AvailableAudioDeviceText, int(i), loader->AudioDevices[i].c_str());
  return true;
}

void TCustomPlayer::SetInputFormat(const std::string &name) {
  if (name.empty()) {
    InputFormat = nullptr;
    InputFormatIsOwn = false;
    return;
  }
  if (!FFLoader().LibsLoaded(MediaLibraries)) {
    ReportError(LibrariesNotLoadedText, true);
    return;
  }
  if (const AVInputFormat *own = FindOwnInputFormat(name.c_str())) {
    InputFormat = own;
    InputFormatIsOwn = true;
  } else if (const AVInputFormat *format = av_find_input_format(name.c_str())) {
    InputFormat = format;
    InputFormatIsOwn = false;
  } else {
    char text[1024];
    std::snprintf(text, sizeof text, UnknownInputFormatText, name.c_str());
    throw EUnknownInputFormat(text);
  }
}

void TCustomPlayer::WaitForPendingOpen() {
  if (openingOn_ == CurrentThreadId()) return;
  // Worker threads of the open may be waiting for the main thread: the wait serves them.
  for (int step = 0; OpenPending && !AppTerminating && step < PendingOpenSteps; ++step) {
    ServeMainThread();
    ServeCallsFor(PendingOpenStepMs);
  }
}

bool TCustomPlayer::Open(const std::string &fileName, uintptr_t screenHandle, bool paused,
                         bool waitForOpen) {
  if (OnOwnWorkerThread()) {
    ReportError(OpenOnOwnThreadText, true);
    return false;
  }
  struct TOpening {
    std::atomic<uint32_t> &On;
    uint32_t Previous;
    ~TOpening() { On = Previous; }
  } opening{openingOn_, openingOn_.load()};
  WaitForPendingOpen();
  openingOn_ = CurrentThreadId();
  if (OpenPending) {
    ReportError(OpenNotCompletedText, true);
    return false;
  }
  if (!FFLoader().LibsLoaded(MediaLibraries)) {
    ReportError(LibrariesNotLoadedText, true);
    return false;
  }
  if (!FFLoader().LibLoaded(lkSDL2)) {
    ReportError(SDLNotLoadedText, true);
    return false;
  }
  // Read once: the output of this playback stays what it was when it was opened.
  THostPictureFormat output = HostPictureFormat;
  bool hostDrawn = output != THostPictureFormat::None;
  if (hostDrawn) screenHandle = 0;
  if (!InitializeSDL()) {
    DoOpenFailed();
    return false;
  }
  if (DisableAudio && VideoLeftOut()) {
    ReportError(DisableAudioAndVideoText, true);
    DoOpenFailed();
    return false;
  }
  // A window id that names no window would only fail at the first picture, with the open
  // long reported as a success.
  std::string notAWindow;
  if (screenHandle && !DisableDisplay && !HostWindowExists(screenHandle, notAWindow)) {
    ReportError(notAWindow, true);
    DoOpenFailed();
    return false;
  }
  {
    // The settings just made for this open survive the close of the previous playback.
    struct TClosing {
      std::atomic<bool> &Flag;
      ~TClosing() { Flag = false; }
    } closing{ClosingForOpen};
    ClosingForOpen = true;
    Stop(true);
    // A handler run during that wait may have opened again; this open replaces that one too.
    for (int again = 0; again < MaxStopsBeforeOpen && Session && !AppTerminating; ++again)
      Stop(true);
  }
  FreeEventThread();
  ClearNotifications();
  LastPosition = AV_NOPTS_VALUE;
  LastPositionBytes = -1;
  if (IsMainThread()) {
    ServeCallsFor(10);
    ProcessMessages();
    ServeCallsFor(10);
  }
  EventQueue.Clear();
  if (IsMainThread()) EnsureComInitialized();

  Video.ResetState();
  Video.SelectOutput(output);
  Video.Stats.MarkOpen(av_gettime_relative());

  OpenPending = true;
  try {
    SetScreenHandle(screenHandle);
    if (!StreamOpen(*this, fileName, InputFormat, waitForOpen, paused)) {
      CloseSession();
      OpenPending = false;
      return false;
    }
    FileName = fileName;
    if (waitForOpen) StartPlayback();
    return true;
  } catch (...) {
    OpenPending = false;
    throw;
  }
}

void TCustomPlayer::DoFileOpen() {
  TFFBasePlayer::DoFileOpen();
  if (ScreenHandle && (ScreenWidth == 0 || ScreenHeight == 0)) {
    int width = 0, height = 0;
    if (HostClientSize(width, height)) {
      ScreenWidth = width;
      ScreenHeight = height;
    }
  }
}

bool TCustomPlayer::HostClientSize(int &width, int &height) {
  return HostWindowSize(ScreenHandle, width, height);
}

// --- The video side's operations ------------------------------------------------------------

int TCustomPlayer::QueuePicture(TPlaySession &session, AVFrame *frame, double pts,
                                double duration, int64_t pos, int serial) {
  return Video.QueuePicture(session, frame, serial, pos, duration, pts);
}

int TCustomPlayer::RunSubtitleDecoder(TPlaySession &session) {
  Video.RunSubtitleDecoder(session);
  return 0;
}

int TCustomPlayer::StartVideoDecoder(TPlaySession &session) {
  // The window size is known from the stream's parameters as soon as the input is open, so
  // OnFileOpen (and a window made before the first picture) see it.
  AVStream *st = session.VideoSt;
  if (st && st->codecpar->width > 0)
    Video.UpdateDefaultWindowSize(st->codecpar->width, st->codecpar->height,
                                  ziv::av_guess_sample_aspect_ratio(session.FormatContext.get(), st, nullptr));
  return Video.StartVideoDecoder(session);
}

int TCustomPlayer::StartSubtitleDecoder(TPlaySession &session) {
  return Video.StartSubtitleDecoder(session);
}

void TCustomPlayer::VideoRefresh(TPlaySession &session, double &remainingTime) {
  Video.VideoRefresh(session, remainingTime);
}

void TCustomPlayer::HandleCustomEvent(TPlaySession &, const SDL_Event &) {}

bool TCustomPlayer::GetCurrentPicture(TBitmap *&bitmap, int64_t &pts) {
  return Video.GetCurrentPicture(bitmap, pts);
}

void TCustomPlayer::SetScreenHandle(uintptr_t handle) {
  TFFBasePlayer::SetScreenHandle(handle);
  Video.SetScreenHandle(handle);
}

void TCustomPlayer::CloseVideoOutput() {
  Video.CloseVideoOutput();
  Video.ResetState();
}

std::string TZIVadaru::AudioDriver() const {
  TSDLLoader *loader = TSDLLoader::Existing();
  return loader ? loader->CurrentAudioDriver : std::string();
}

std::string TZIVadaru::VideoDriver() const {
  TSDLLoader *loader = TSDLLoader::Existing();
  return loader ? loader->CurrentVideoDriver : std::string();
}

} // namespace ziv
