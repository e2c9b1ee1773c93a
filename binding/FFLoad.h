#pragma once
// The loader of the run-time libraries: composes their file names, loads them from the
// library folder or the system search, has their entry tables filled, and releases them.
#include <array>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "binding/EnumSet.h"
#include "binding/MyUtils.h"

namespace ziv {

enum TLibraryKind {
  lkAVUtil,
  lkSWScale,
  lkSWResample,
  lkAVCodec,
  lkAVFormat,
  lkAVFilter,
  lkAVDevice,
  lkCRT,
  lkSDL2,
  lkSoundTouch,
  lkMFX,
  // Text subtitles and messages over the picture; optional, loaded after the player's set.
  lkAss
};
inline constexpr int LibraryKindCount = lkAss + 1;

using TLibraryKinds = TEnumSet<TLibraryKind, uint16_t>;
inline constexpr TLibraryKinds AllLibraries = TLibraryKinds::Range(lkAVUtil, lkAss);
inline constexpr TLibraryKinds PlayerLibraries = TLibraryKinds::Range(lkAVUtil, lkSDL2);
inline constexpr TLibraryKinds DecoderLibraries{lkAVUtil,   lkSWScale, lkSWResample, lkAVCodec,
                                                lkAVFormat, lkAVFilter, lkCRT};

inline constexpr const char *LibraryNotLoadedText = "Library %s not loaded.";
inline constexpr const char *LoadLibraryErrorText = "Load library %s error(#%d): %s";
// An entry of the library folder named like the library that is no file to load; the system
// search is taken instead.
inline constexpr const char *LibraryEntrySkippedText =
    "Library folder entry %s skipped, %s; %s is looked for on the system instead";

struct TLibraryItem {
  TLibraryKind Kind;
  const char *Name;     // shown in messages ("avutil")
  const char *FileStem; // file name is "lib" + stem + ".so" [+ "." + Version]
  bool SystemLibrary;   // never looked for in the library folder
  int Version;          // major version in the file name; -1: none
  void (*BindEntries)(const std::string &libraryFileName, TLibHandle handle);
  void (*ClearEntries)();
};

struct TLibraryStatus {
  TLibraryKind Kind;
  std::string FileName; // explicit file name, possibly with a folder; empty: composed
  TLibHandle Handle = nullptr;
  bool Bound = false;
};

extern const std::array<TLibraryItem, LibraryKindCount> LibraryTable;

// Raised by CheckLibs, and by the set operations for an empty set (a programming error).
class ELibraryError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};
class EAssertionFailed : public std::logic_error {
public:
  using std::logic_error::logic_error;
};

class TFFLoader {
public:
  TFFLoader();
  ~TFFLoader();
  TFFLoader(const TFFLoader &) = delete;
  TFFLoader &operator=(const TFFLoader &) = delete;

  std::string LastErrMsg() const { return lastErrMsg_; }
  std::string LibraryPath() const { return libraryPath_; }
  void SetLibraryPath(const std::string &folder) { libraryPath_ = folder; }

  // An explicit file name for a kind (possibly with a folder); empty restores the composed one.
  void SetLibraryFileName(TLibraryKind kind, const std::string &fileName);
  std::string LibraryFileName(TLibraryKind kind) const;
  const TLibraryStatus &Status(TLibraryKind kind) const { return status_[kind]; }

  bool LoadLib(TLibraryKind kind);
  bool LoadLibs(TLibraryKinds kinds);
  bool LibLoaded(TLibraryKind kind) const;
  bool LibsLoaded(TLibraryKinds kinds) const;
  void CheckLibs(TLibraryKinds kinds) const;
  void UnloadLib(TLibraryKind kind);
  void UnloadLibs(TLibraryKinds kinds);
  bool LibraryApplies(TLibraryKind kind) const;

  // While set, every successful load of avutil installs the logger's library log callback.
  bool HookLog = true;

private:
  std::string lastErrMsg_;
  std::string libraryPath_;
  std::array<TLibraryStatus, LibraryKindCount> status_;
};

// The process's loader. All of its operations run on the main thread.
TFFLoader &FFLoader();

// Set by a demultiplexing thread for exactly the time of its input-open call, so that
// process shutdown leaves the libraries loaded while library code may still run.
inline std::atomic<bool> OpenInputInProgress{false};

} // namespace ziv
