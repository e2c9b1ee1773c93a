/*
 * Takes each run-time library through its life: compose the name, open the file, fill the entry
 * table, and later clear the table and free the handle. LoadLib does this for one kind and the set
 * operations walk a set of kinds through it. LibraryTable holds the fixed facts and status_ the
 * changing state; both are indexed by TLibraryKind, so the table rows must stay in the order of
 * the enumeration. LoadLib answers false on failure and leaves the reason in lastErrMsg_, while
 * CheckLibs throws.
 */
#include "binding/FFLoad.h"

#include <cstdio>
#include <sys/stat.h>

extern "C" {
#include <libavcodec/version.h>
#include <libavdevice/version.h>
#include <libavfilter/version.h>
#include <libavformat/version.h>
#include <libavutil/version.h>
#include <libswresample/version.h>
#include <libswscale/version.h>
}

#include "binding/AVCodecStubs.h"
#include "binding/AVDeviceStubs.h"
#include "binding/AVFilterStubs.h"
#include "binding/AVFormatStubs.h"
#include "binding/AVUtilStubs.h"
#include "binding/AssStubs.h"
#include "binding/ElfCheck.h"
#include "binding/MFXStubs.h"
#include "binding/MyUtilStubs.h"
#include "binding/SoundTouchStubs.h"
#include "binding/SwResampleStubs.h"
#include "binding/SwScaleStubs.h"
#include "log/FFLog.h"
#include "player/window/SDL2Stubs.h"

namespace ziv {

// Load order is table order: every library's dependencies are loaded before it.
const std::array<TLibraryItem, LibraryKindCount> LibraryTable = {{
    {lkAVUtil, "avutil", "avutil", false, LIBAVUTIL_VERSION_MAJOR, AVUtilStubs::BindEntries,
     AVUtilStubs::ClearEntries},
    {lkSWScale, "swscale", "swscale", false, LIBSWSCALE_VERSION_MAJOR, SwScaleStubs::BindEntries,
     SwScaleStubs::ClearEntries},
    {lkSWResample, "swresample", "swresample", false, LIBSWRESAMPLE_VERSION_MAJOR,
     SwResampleStubs::BindEntries, SwResampleStubs::ClearEntries},
    {lkAVCodec, "avcodec", "avcodec", false, LIBAVCODEC_VERSION_MAJOR, AVCodecStubs::BindEntries,
     AVCodecStubs::ClearEntries},
    {lkAVFormat, "avformat", "avformat", false, LIBAVFORMAT_VERSION_MAJOR,
     AVFormatStubs::BindEntries, AVFormatStubs::ClearEntries},
    {lkAVFilter, "avfilter", "avfilter", false, LIBAVFILTER_VERSION_MAJOR,
     AVFilterStubs::BindEntries, AVFilterStubs::ClearEntries},
    {lkAVDevice, "avdevice", "avdevice", false, LIBAVDEVICE_VERSION_MAJOR,
     AVDeviceStubs::BindEntries, AVDeviceStubs::ClearEntries},
    {lkCRT, "libc", "c", true, 6, MyUtilStubs::BindEntries, MyUtilStubs::ClearEntries},
    {lkSDL2, "SDL2", "SDL2-2.0", false, 0, SDL2Stubs::BindEntries, SDL2Stubs::ClearEntries},
    {lkSoundTouch, "SoundTouch", "SoundTouchDll", false, 1, SoundTouchStubs::BindEntries,
     SoundTouchStubs::ClearEntries},
    {lkMFX, "libmfx", "mfx", false, 1, MFXStubs::BindEntries, MFXStubs::ClearEntries},
    {lkAss, "libass", "ass", false, 9, AssStubs::BindEntries, AssStubs::ClearEntries},
}};

namespace {

// An ordinary function that throws, so the test also stays in builds that define NDEBUG.
void Assert(bool condition) {
  if (!condition) throw EAssertionFailed("Assertion failure (FFLoad)");
}

// True for an entry of any kind, not just a regular file; a link whose target is missing counts as
// absent.
bool FileExists(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The arguments must keep the order of the placeholders in LoadLibraryErrorText. Text beyond the
// buffer is cut off.
std::string FormatLoadError(const std::string &path, int code, const std::string &text) {
  char buf[2048];
  std::snprintf(buf, sizeof buf, LoadLibraryErrorText, path.c_str(), code, text.c_str());
  return buf;
}

// Constructed when the library starts up; at process exit it unloads everything unless a
// demultiplexing thread may still be inside the media library.
struct TLoaderHolder {
  TFFLoader Loader;
} Holder;

} // namespace

TFFLoader &FFLoader() { return Holder.Loader; }

TFFLoader::TFFLoader() {
  for (int k = 0; k < LibraryKindCount; ++k) status_[k].Kind = TLibraryKind(k);
}

TFFLoader::~TFFLoader() {
  if (!OpenInputInProgress) UnloadLibs(AllLibraries);
}

// Takes effect at the next load; a library that is already loaded keeps its handle.
void TFFLoader::SetLibraryFileName(TLibraryKind kind, const std::string &fileName) {
  status_[kind].FileName = fileName;
}

std::string TFFLoader::LibraryFileName(TLibraryKind kind) const {
  if (!status_[kind].FileName.empty()) return status_[kind].FileName;
  const TLibraryItem &row = LibraryTable[kind];
  std::string name = std::string("lib") + row.FileStem + ".so";
  // Zero is a real version and only a negative one is left out: libc gives "libc.so.6" and SDL2
  // gives "libSDL2-2.0.so.0".
  if (row.Version >= 0) name += "." + std::to_string(row.Version);
  return name;
}

bool TFFLoader::LibraryApplies(TLibraryKind) const {
  // Every library applies on Linux; the Media SDK's version test has no meaning here.
  return true;
}

// May be called again for a loaded library: the handle and the bound flag are tested separately,
// so finished steps are not repeated. On failure the kind ends with neither a handle nor filled
// slots.
bool TFFLoader::LoadLib(TLibraryKind kind) {
  if (!LibraryApplies(kind)) return true;
  const TLibraryItem &row = LibraryTable[kind];
  TLibraryStatus &st = status_[kind];
  if (!st.Handle) {
    std::string full = LibraryFileName(kind);
    size_t slash = full.rfind('/');
    // The slash stays with the folder, so folder + file gives the full name again:
    // "/opt/x/libass.so.9" splits into "/opt/x/" and "libass.so.9".
    std::string folder = slash == std::string::npos ? "" : full.substr(0, slash + 1);
    std::string file = slash == std::string::npos ? full : full.substr(slash + 1);
    // A folder in an explicit file name wins over the library path, and a system library such as
    // libc never takes the library path.
    if (folder.empty() && !libraryPath_.empty() && !row.SystemLibrary)
      folder = IncludeTrailingSeparator(libraryPath_);
    // Something in the folder by that name that is no file (a folder, a named pipe, a
    // device, a link to nothing) is passed over, never opened, and said to be.
    std::string why;
    if (!folder.empty() && InspectLibraryEntry(folder + file, why) == leUnfit) {
      GetLogger()->LogFmt(nullptr, llWarning, LibraryEntrySkippedText, (folder + file).c_str(),
                          why.c_str(), file.c_str());
      // An empty folder leaves only the bare file name, which sends the load to the system search.
      folder.clear();
    }
    int code = 0;
    std::string text;
    st.Handle = LoadLibraryFromDir(folder, file, code, &text);
    if (!st.Handle) {
      // A file that is not a loadable library but was not in the folder came from the
      // system search: name it without the folder.
      std::string reported = folder + file;
      if (code == 8 && !folder.empty() && !FileExists(reported)) reported = file;
      lastErrMsg_ = FormatLoadError(reported, code, text);
      return false;
    }
  }
  if (!st.Bound) {
    try {
      row.BindEntries(LibraryFileName(kind), st.Handle);
      st.Bound = true;
    } catch (const std::exception &e) {
      // Binding may have filled some slots before it threw. They must be cleared here, because
      // UnloadLib clears the table only when Bound is set.
      row.ClearEntries();
      lastErrMsg_ = e.what();
    }
  }
  // With Bound still false this only frees the handle, so the next LoadLib starts afresh.
  if (!st.Bound) UnloadLib(kind);
  // Waits until avutil's entries are bound. It is also reached when avutil was loaded before, so a
  // repeated call installs the callback again.
  if (st.Bound && kind == lkAVUtil && HookLog) GetLogger()->InstallLogCallback();
  return st.Bound;
}

bool TFFLoader::LoadLibs(TLibraryKinds kinds) {
  Assert(!kinds.Empty());
  for (int k = 0; k < LibraryKindCount; ++k) {
    if (!kinds.Contains(TLibraryKind(k))) continue;
    if (!LoadLib(TLibraryKind(k))) {
      // Releases the whole requested set, including members that were loaded before this call. If
      // libass fails in a set with avutil, avutil goes too. lastErrMsg_ keeps the reason.
      UnloadLibs(kinds);
      return false;
    }
  }
  return true;
}

bool TFFLoader::LibLoaded(TLibraryKind kind) const {
  if (!LibraryApplies(kind)) return true;
  return status_[kind].Handle && status_[kind].Bound;
}

bool TFFLoader::LibsLoaded(TLibraryKinds kinds) const {
  // Without this an empty set would be reported as loaded.
  Assert(!kinds.Empty());
  for (int k = 0; k < LibraryKindCount; ++k)
    if (kinds.Contains(TLibraryKind(k)) && !LibLoaded(TLibraryKind(k))) return false;
  return true;
}

// Throws for the first missing library in table order and names it by its display name. Unlike
// LibsLoaded it accepts an empty set, which passes.
void TFFLoader::CheckLibs(TLibraryKinds kinds) const {
  for (int k = 0; k < LibraryKindCount; ++k) {
    if (kinds.Contains(TLibraryKind(k)) && !LibLoaded(TLibraryKind(k))) {
      char buf[256];
      std::snprintf(buf, sizeof buf, LibraryNotLoadedText, LibraryTable[k].Name);
      throw ELibraryError(buf);
    }
  }
}

// Does nothing for a kind that is not loaded, so callers need not ask first.
void TFFLoader::UnloadLib(TLibraryKind kind) {
  TLibraryStatus &st = status_[kind];
  if (st.Bound) {
    // The slots are cleared before the handle is freed, so that none is left pointing into a
    // library that may be unmapped.
    if (LibraryTable[kind].ClearEntries) LibraryTable[kind].ClearEntries();
    st.Bound = false;
  }
  if (st.Handle) {
    FreeLibraryHandle(st.Handle);
    st.Handle = nullptr;
  }
}

// The set may hold kinds that were never loaded, as AllLibraries may at process exit; UnloadLib
// passes over them.
void TFFLoader::UnloadLibs(TLibraryKinds kinds) {
  Assert(!kinds.Empty());
  for (int k = 0; k < LibraryKindCount; ++k)
    if (kinds.Contains(TLibraryKind(k))) UnloadLib(TLibraryKind(k));
}

} // namespace ziv
