/*
 * Decides whether SDL's video driver can show a picture, and whether pictures should go to a
 * Wayland window of zivplay's own instead of SDL's. DisplayFailure starts SDL, then compares the
 * driver it chose with those that draw nowhere and with the user's wish. WantsOwnWaylandWindow
 * reads the driver too but does not start SDL itself.
 */
#include "Display.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <strings.h>

#include "binding/MyUtils.h"
#include "log/FFLog.h"
#include "player/FFPlay.h"
#include "player/engine/EngineThreads.h"
#include "player/video/OpenGLProbe.h"

namespace ziv {

const char *const VideoDriverVariable = "SDL_VIDEODRIVER";
const char *const AudioDriverVariable = "SDL_AUDIODRIVER";

namespace {


// SDL falls back on these when no display can be reached: they draw nowhere. One the user
// named is taken as asked for.
const char *const HeadlessVideoDrivers[] = {"offscreen", "dummy", "evdev"};
const char *const NoDisplayText =
    "cannot reach a display (%s), so no picture could be shown; --no-display plays without one";

// Whether a driver variable (one name, or SDL's list "wayland,x11") names the driver.
bool Names(std::string_view variable, const std::string &driver) {
  // An end of "wayland,x11" is handled by min, which turns npos into the size: the parts are 0 to
  // 7 and 8 to 11, then start is 12 and the loop ends.
  for (size_t start = 0; start <= variable.size();) {
    size_t end = std::min(variable.find(',', start), variable.size());
    std::string one(variable.substr(start, end - start));
    if (!strcasecmp(one.c_str(), driver.c_str())) return true;
    start = end + 1;
  }
  return false;
}

// The display variables as SDL met them.
std::string DisplayVariables() {
  // A variable that is set but empty is still listed, as DISPLAY="", which tells it apart from an
  // unset one.
  std::string said;
  for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char *value = std::getenv(name))
      said += (said.empty() ? "" : ", ") + std::string(name) + "=\"" + value + "\"";
  return said.empty() ? "neither DISPLAY nor WAYLAND_DISPLAY is set" : said;
}

} // namespace

// Returns an empty string when there is nothing to report, otherwise the text for the user.
std::string DisplayFailure(TZIVadaru &player, const TLastError &lastError) {
  if (!player.InitializeSDL()) return Reason(player, lastError, "SDL could not be started");
  std::string driver = player.VideoDriver();
  // Must come before the headless check: with SDL_VIDEODRIVER=dummy the dummy driver is no
  // failure.
  if (const char *named = std::getenv(VideoDriverVariable); named && Names(named, driver)) return {};
  for (const char *headless : HeadlessVideoDrivers)
    if (!strcasecmp(driver.c_str(), headless)) return StrPrintf(NoDisplayText, DisplayVariables().c_str());
  return {};
}

namespace {

const char *const RenderDriverVariable = "SDL_RENDER_DRIVER";
const char *const WaylandDriver = "wayland";
const char *const OwnWaylandWindowText =
    "OpenGL of this display draws on the processor (%s) and SDL's Wayland driver draws only "
    "through it: pictures go to a Wayland window of zivplay's own, from shared memory";

} // namespace

bool WantsOwnWaylandWindow(TZIVadaru &player, const TSettings &s) {
  if (s.NoDisplay || s.Window || strcasecmp(player.VideoDriver().c_str(), WaylandDriver))
    return false;
  // A driver named by the user stands; an empty value counts as unset.
  for (const char *named : {VideoDriverVariable, RenderDriverVariable})
    if (const char *value = std::getenv(named); value && *value) return false;
  std::string renderer;
  TOpenGLKind kind;
  {
    // The lock covers only the OpenGL probe and is released before logging.
    std::lock_guard window(SDLWindowLock());
    kind = DisplayOpenGLKind(&renderer);
  }
  if (kind != TOpenGLKind::Software) return false;
  GetLogger()->LogFmt(&player, llInfo, OwnWaylandWindowText, renderer.c_str());
  return true;
}

} // namespace ziv
