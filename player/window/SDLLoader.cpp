#include "player/window/SDLLoader.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <strings.h>

#include "binding/MyUtils.h"
#include "player/window/HostWindowCheck.h"
#include "player/window/SDL2Stubs.h"

namespace ziv {

namespace {

// SDL_Init flags and the event types that no player reads.
constexpr Uint32 InitTimerAudio = SDL_INIT_TIMER | SDL_INIT_AUDIO;
constexpr Uint32 InitVideo = SDL_INIT_VIDEO;
constexpr Uint32 IgnoredEvents[] = {SDL_MOUSEMOTION, SDL_SYSWMEVENT, SDL_USEREVENT};

// Shuts the loader down at process exit. Finalised then makes Instance and Existing answer
// nullptr, so that late callers do not create a second loader.
struct THolder {
  std::unique_ptr<TSDLLoader> Loader;
  bool Finalised = false;
  ~THolder() {
    Loader.reset();
    Finalised = true;
  }
};
THolder Holder;

void FillList(std::vector<std::string> &list, int count, const char *(*get)(int)) {
  list.clear();
  for (int i = 0; i < count; ++i) {
    const char *name = get(i);
    list.emplace_back(name ? name : "");
  }
}

// Sets or removes the environment variable SDL reads for its driver choice.
bool ChooseDriver(const std::string &name, const std::vector<std::string> &available,
                  const char *variable, const char *notAvailable, std::string &error) {
  // No name leaves the choice to SDL. The variable is removed because an earlier start, or the
  // user's environment, may have set it.
  if (name.empty()) {
    ::unsetenv(variable);
    return true;
  }
  auto known = std::find_if(available.begin(), available.end(), [&](const std::string &s) {
    return ::strcasecmp(s.c_str(), name.c_str()) == 0;
  });
  if (known == available.end()) {
    error = StrPrintf(notAvailable, name.c_str());
    return false;
  }
  // SDL's own spelling: not every SDL driver lookup ignores letter case.
  ::setenv(variable, known->c_str(), 1);
  return true;
}

} // namespace

bool ContainsIgnoreCase(const std::vector<std::string> &list, const std::string &name) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string &s) { return ::strcasecmp(s.c_str(), name.c_str()) == 0; });
}

TSDLLoader *TSDLLoader::Instance() {
  if (Holder.Finalised) return nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    Holder.Loader.reset(new TSDLLoader); // private constructor: make_unique cannot reach it
  });
  return Holder.Loader.get();
}

TSDLLoader *TSDLLoader::Existing() { return Holder.Finalised ? nullptr : Holder.Loader.get(); }

TSDLLoader::TSDLLoader() { Refresh(); }

TSDLLoader::~TSDLLoader() { LockedShutdown(); }

void TSDLLoader::Refresh() {
  std::lock_guard guard(lock_);
  CurrentAudioDriver.clear();
  CurrentVideoDriver.clear();
  AudioDevices.clear();
  SDLVersion = {};
  if (SDL_GetVersion) {
    SDL_version v;
    SDL_GetVersion(&v);
    SDLVersion = {v.major, v.minor, v.patch};
  }
  AudioDrivers.clear();
  if (SDL_GetNumAudioDrivers && SDL_GetAudioDriver)
    FillList(AudioDrivers, SDL_GetNumAudioDrivers(), SDL_GetAudioDriver);
  VideoDrivers.clear();
  if (SDL_GetNumVideoDrivers && SDL_GetVideoDriver)
    FillList(VideoDrivers, SDL_GetNumVideoDrivers(), SDL_GetVideoDriver);
}

// Fails when nobody has started SDL yet. A player already in the list is not added twice, so one
// Leave is enough however often it joined.
bool TSDLLoader::JoinLocked(const void *player) {
  if (players_.empty()) return false;
  if (std::find(players_.begin(), players_.end(), player) == players_.end())
    players_.push_back(player);
  return true;
}

bool TSDLLoader::Join(const void *player) {
  std::lock_guard guard(lock_);
  return JoinLocked(player);
}

bool TSDLLoader::Start(const void *player, const std::string &audioDriver, bool withVideo,
                       const std::string &videoDriver) {
  std::unique_lock guard(lock_);
  if (!SDL_Init) {
    LastError = SDLNotLoadedText;
    return false;
  }
  // A started SDL keeps the drivers of the player that started it.
  if (JoinLocked(player)) return true;

  if (!ChooseDriver(audioDriver, AudioDrivers, "SDL_AUDIODRIVER", AudioDriverNotAvailableText,
                    LastError) ||
      !ChooseDriver(videoDriver, VideoDrivers, "SDL_VIDEODRIVER", VideoDriverNotAvailableText,
                    LastError))
    return false;

  SDL_SetHint("SDL_WINDOWS_DISABLE_THREAD_NAMING", "1");
  if (SDL_Init(InitTimerAudio | (withVideo ? InitVideo : 0)) != 0) {
    // The text is copied before Leave, whose SDL_Quit may clear SDL's error. This player is not in
    // the list yet; Leave is called for its Shutdown, which undoes a partial start, and does
    // nothing if another player has started SDL since the unlock.
    LastError = StrPrintf(CouldNotInitSDLText, SDL_GetError());
    guard.unlock();
    Leave(player);
    return false;
  }
  players_.push_back(player);
  for (Uint32 type : IgnoredEvents) SDL_EventState(type, SDL_IGNORE);
  const char *driver = SDL_GetCurrentAudioDriver();
  CurrentAudioDriver = driver ? driver : "";
  driver = SDL_GetCurrentVideoDriver();
  CurrentVideoDriver = driver ? driver : "";
  // SDL's video has just put its own X error handler in, which hands errors on to Xlib's:
  // that one ends the process, as does Xlib's answer to a lost connection.
  if (::strcasecmp(CurrentVideoDriver.c_str(), "x11") == 0) InstallXErrorHandlers();
  AudioDevices.clear();
  // 0 asks for playback devices. SDL returns -1 when it cannot list them, and the loop then adds
  // nothing.
  int devices = SDL_GetNumAudioDevices(0);
  for (int i = 0; i < devices; ++i) {
    const char *name = SDL_GetAudioDeviceName(i, 0);
    AudioDevices.emplace_back(name ? name : "");
  }
  return true;
}

bool TSDLLoader::StartVideo() {
  std::lock_guard guard(lock_);
  if (players_.empty() || !SDL_WasInit || (SDL_WasInit(InitVideo) & InitVideo)) return true;
  // The video driver named when SDL started is still in the environment SDL reads.
  if (!SDL_InitSubSystem || SDL_InitSubSystem(InitVideo) != 0) {
    LastError = StrPrintf(CouldNotInitSDLText, SDL_GetError());
    return false;
  }
  for (Uint32 type : IgnoredEvents) SDL_EventState(type, SDL_IGNORE);
  const char *driver = SDL_GetCurrentVideoDriver();
  CurrentVideoDriver = driver ? driver : "";
  if (::strcasecmp(CurrentVideoDriver.c_str(), "x11") == 0) InstallXErrorHandlers();
  return true;
}

void TSDLLoader::Leave(const void *player) {
  std::lock_guard guard(lock_);
  if (player)
    players_.erase(std::remove(players_.begin(), players_.end(), player), players_.end());
  else
    players_.clear();
  if (players_.empty()) Shutdown();
}

void TSDLLoader::Shutdown() {
  players_.clear();
  CurrentAudioDriver.clear();
  CurrentVideoDriver.clear();
  AudioDevices.clear();
  if (beforeQuit_) beforeQuit_();
  SetSDLDisplay(nullptr);
  // SDL's quit frees its lists of sound devices without their lock, before it stops its watch
  // of the sound server, whose thread adds to them under that lock when a device comes (as
  // another program's sink does). Taking the lock once first orders what the watch added so
  // far before the free.
  if (SDL_GetNumAudioDevices && SDL_WasInit && (SDL_WasInit(SDL_INIT_AUDIO) & SDL_INIT_AUDIO))
    SDL_GetNumAudioDevices(0);
  if (SDL_Quit) SDL_Quit();
}

void TSDLLoader::SetBeforeQuitHook(std::function<void()> hook) {
  std::lock_guard guard(lock_);
  beforeQuit_ = std::move(hook);
}

void TSDLLoader::LockedShutdown() {
  std::lock_guard guard(lock_);
  Shutdown();
}

bool TSDLLoader::Started() const {
  std::lock_guard guard(lock_);
  return !players_.empty();
}

size_t TSDLLoader::PlayerCount() const {
  std::lock_guard guard(lock_);
  return players_.size();
}

} // namespace ziv
