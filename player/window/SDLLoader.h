#pragma once
// The one process-wide owner of SDL: knows the drivers, starts SDL for the first player,
// counts the players that use it, and quits SDL when the last one leaves.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ziv {

inline constexpr const char *SDLNotLoadedText = "SDL2 not loaded.";
inline constexpr const char *AudioDriverNotAvailableText = "Audio driver \"%s\" not available";
inline constexpr const char *VideoDriverNotAvailableText = "Video driver \"%s\" not available";
inline constexpr const char *CouldNotInitSDLText = "Could not initialize SDL2: %s";

struct TSDLVersionInfo {
  uint8_t Major = 0, Minor = 0, Patch = 0;
};

class TSDLLoader {
public:
  // Creates the loader on first use.
  static TSDLLoader *Instance();
  // The loader when it exists; nullptr before first use and after process finalisation.
  static TSDLLoader *Existing();

  ~TSDLLoader();

  void Refresh();
  bool Join(const void *player);
  bool Start(const void *player, const std::string &audioDriver, bool withVideo,
             const std::string &videoDriver);
  // Adds SDL's video to an SDL that a player without windows started (the host-drawn
  // output needs none); true when it runs. False with LastError when it cannot start.
  bool StartVideo();
  // nullptr forgets every player.
  void Leave(const void *player);
  void LockedShutdown();
  // Runs right before every SDL_Quit, so that a thread that reads SDL's events can stop
  // first.
  void SetBeforeQuitHook(std::function<void()> hook);

  // Read by the player front on the main thread for its log lines.
  TSDLVersionInfo SDLVersion;
  std::vector<std::string> AudioDrivers;
  std::vector<std::string> VideoDrivers;
  std::vector<std::string> AudioDevices;
  std::string CurrentAudioDriver;
  std::string CurrentVideoDriver;
  std::string LastError;

  bool Started() const;
  size_t PlayerCount() const;

private:
  TSDLLoader();
  void Shutdown();
  bool JoinLocked(const void *player);

  mutable std::recursive_mutex lock_;
  std::vector<const void *> players_;
  std::function<void()> beforeQuit_;
};

// Case-insensitive membership, as the driver lists compare.
bool ContainsIgnoreCase(const std::vector<std::string> &list, const std::string &name);

} // namespace ziv
