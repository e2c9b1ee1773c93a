// Loads the player's libraries the way the viewer does (the LibAV folder beside the
// executable first, the system search otherwise) and prints what was loaded.
#include <cstdio>

#include "binding/AVCodecStubs.h"
#include "binding/AVDeviceStubs.h"
#include "binding/AVFilterStubs.h"
#include "binding/AVFormatStubs.h"
#include "binding/AVUtilStubs.h"
#include "binding/FFLoad.h"
#include "binding/SoundTouchStubs.h"
#include "binding/SwResampleStubs.h"
#include "binding/SwScaleStubs.h"
#include "player/window/SDLLoader.h"

namespace ziv {
namespace {

// Unpacks FFmpeg's version number, which keeps major, minor and micro in one integer as major <<
// 16 | minor << 8 | micro. 0x3C1F66 prints as 60.31.102.
void PrintVersion(const char *name, unsigned v) {
  std::printf("  %-10s %u.%u.%u\n", name, v >> 16, (v >> 8) & 0xff, v & 0xff);
}

void PrintList(const char *title, const std::vector<std::string> &list) {
  std::printf("%s:", title);
  for (const std::string &s : list) std::printf(" %s", s.c_str());
  std::printf("\n");
}

// Returns the exit code of the program. A failed load ends it with 1 before the version calls,
// since those functions live in the libraries being loaded.
int Probe() {
  TFFLoader &loader = FFLoader();
  loader.SetLibraryPath(ExeDir() + "LibAV");
  if (!loader.LoadLibs(PlayerLibraries)) {
    std::fprintf(stderr, "%s\n", loader.LastErrMsg().c_str());
    return 1;
  }
  std::printf("Library folder: %s\n", loader.LibraryPath().c_str());
  std::printf("Loaded:\n");
  // Runs over the library kinds up to and including lkSDL2 and asks for the path behind each
  // handle, which shows whether the LibAV folder or the system supplied it. SoundTouch is left to
  // the separate load below.
  for (int k = 0; k <= lkSDL2; ++k) {
    std::printf("  %-10s %s\n", LibraryTable[k].Name,
                LibraryModulePath(loader.Status(TLibraryKind(k)).Handle).c_str());
  }
  // SoundTouch is optional here: when it does not load, the reason is printed and the exit code
  // stays 0.
  if (loader.LoadLib(lkSoundTouch))
    std::printf("  %-10s %s (version %s)\n", LibraryTable[lkSoundTouch].Name,
                loader.LibraryFileName(lkSoundTouch).c_str(), soundtouch_getVersionString());
  else
    std::printf("  SoundTouch not available: %s\n", loader.LastErrMsg().c_str());

  std::printf("Versions:\n");
  PrintVersion("avutil", avutil_version());
  PrintVersion("swscale", swscale_version());
  PrintVersion("swresample", swresample_version());
  PrintVersion("avcodec", avcodec_version());
  PrintVersion("avformat", avformat_version());
  PrintVersion("avfilter", avfilter_version());
  PrintVersion("avdevice", avdevice_version());
  std::printf("  FFmpeg     %s\n", av_version_info());

  TSDLLoader *sdl = TSDLLoader::Instance();
  std::printf("  SDL2       %d.%d.%d\n", sdl->SDLVersion.Major, sdl->SDLVersion.Minor,
              sdl->SDLVersion.Patch);
  PrintList("SDL audio drivers", sdl->AudioDrivers);
  PrintList("SDL video drivers", sdl->VideoDrivers);
  return 0;
}

} // namespace
} // namespace ziv

int main() { return ziv::Probe(); }
