// The loader against the real libraries of this machine, a LibAV folder made here, and
// files that are missing, not libraries, or libraries without the required entries.
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "binding/AVCodecStubs.h"
#include "binding/AVDeviceStubs.h"
#include "binding/AVFilterStubs.h"
#include "binding/AVFormatStubs.h"
#include "binding/AVUtilStubs.h"
#include "binding/FFLoad.h"
#include "binding/MyUtilStubs.h"
#include "binding/SoundTouchStubs.h"
#include "binding/SwResampleStubs.h"
#include "binding/SwScaleStubs.h"
#include "player/window/SDL2Stubs.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
namespace ziv {
namespace {

// Every required slot of every table, straight from the table lists.
#define ZIV_TEST_ROW(slot, symbol, optional) {#symbol, reinterpret_cast<void **>(&slot), optional},
// The C library's slots live in the namespace crt, so the row adds that qualifier. The third
// argument is a type here, not a flag, so each row is entered as required.
#define ZIV_TEST_CRT_ROW(slot, symbol, type) {#symbol, reinterpret_cast<void **>(&crt::slot), false},
// The rows hold the addresses of the slots, not their contents, so one table shows the present
// state before a load, after it and after the unload.
const TEntryRow AVUtilRows[] = {ZIV_AVUTIL_ENTRIES(ZIV_TEST_ROW)};
const TEntryRow AVCodecRows[] = {ZIV_AVCODEC_ENTRIES(ZIV_TEST_ROW)};
const TEntryRow AVFormatRows[] = {ZIV_AVFORMAT_ENTRIES(ZIV_TEST_ROW)};
const TEntryRow AVFilterRows[] = {ZIV_AVFILTER_ENTRIES(ZIV_TEST_ROW)};
const TEntryRow AVDeviceRows[] = {ZIV_AVDEVICE_ENTRIES(ZIV_TEST_ROW)};
const TEntryRow SwScaleRows[] = {ZIV_SWSCALE_ENTRIES(ZIV_TEST_ROW)};
const TEntryRow SwResampleRows[] = {ZIV_SWRESAMPLE_ENTRIES(ZIV_TEST_ROW)};
const TEntryRow SDL2Rows[] = {ZIV_SDL2_ENTRIES(ZIV_TEST_ROW)};
const TEntryRow SoundTouchRows[] = {ZIV_SOUNDTOUCH_ENTRIES(ZIV_TEST_ROW)};
const TEntryRow CRTRows[] = {ZIV_CRT_ENTRIES(ZIV_TEST_CRT_ROW)};

// Optional rows count as well: after an unload or a failed load a single address left behind is
// already wrong, as it may point into a closed module.
bool AnySlotFilled(std::span<const TEntryRow> rows) {
  for (const TEntryRow &row : rows)
    if (*row.Slot) return true;
  return false;
}

class FFLoadTest : public testing::Test {
protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  // The loader is shared by the whole process, so names, folder and loaded modules would otherwise
  // pass from test to test. An empty file name brings back the default one. It runs before each
  // test as well, because tests outside this fixture use the same loader.
  void Reset() {
    TFFLoader &loader = FFLoader();
    loader.UnloadLibs(AllLibraries);
    for (int k = 0; k < LibraryKindCount; ++k) loader.SetLibraryFileName(TLibraryKind(k), "");
    loader.SetLibraryPath("");
  }
};

TEST_F(FFLoadTest, PlayerLibrariesLoadAndEveryTableIsFilled) {
  TFFLoader &loader = FFLoader();
  ASSERT_TRUE(loader.LoadLibs(PlayerLibraries)) << loader.LastErrMsg();
  EXPECT_TRUE(loader.LibsLoaded(PlayerLibraries));
  // Only the player's set was loaded, so this also shows that it covers all that the decoder set
  // asks for.
  EXPECT_NO_THROW(loader.CheckLibs(DecoderLibraries));
  struct {
    const char *Name;
    std::span<const TEntryRow> Rows;
  } tables[] = {{"avutil", AVUtilRows},     {"avcodec", AVCodecRows},   {"avformat", AVFormatRows},
                {"avfilter", AVFilterRows}, {"avdevice", AVDeviceRows}, {"swscale", SwScaleRows},
                {"swresample", SwResampleRows}, {"SDL2", SDL2Rows},   {"libc", CRTRows}};
  for (const auto &t : tables) EXPECT_TRUE(EntryListBound(t.Rows)) << t.Name;

  // Calls through the slots reach the real libraries.
  EXPECT_EQ(avutil_version() >> 16, unsigned(LIBAVUTIL_VERSION_MAJOR));
  // The version number holds the major part above bit 16: 59.27.100 is 59 * 65536 + 27 * 256 + 100
  // = 3873636, and shifting that right by 16 gives 59 again.
  EXPECT_EQ(avformat_version() >> 16, unsigned(LIBAVFORMAT_VERSION_MAJOR));
  SDL_version v{};
  SDL_GetVersion(&v);
  EXPECT_EQ(v.major, 2);
  char buf[8];
  // snprintf returns the length the whole text needs, 15 here, although only seven characters and
  // the terminator fit into buf.
  EXPECT_GE(crt::_snprintf(buf, sizeof buf, "%s", "too long for it"), int(sizeof buf));

  // Loading again is free and keeps the same modules.
  TLibHandle before = loader.Status(lkAVUtil).Handle;
  EXPECT_TRUE(loader.LoadLib(lkAVUtil));
  EXPECT_EQ(loader.Status(lkAVUtil).Handle, before);

  loader.UnloadLibs(PlayerLibraries);
  EXPECT_FALSE(loader.LibLoaded(lkAVUtil));
  // A slot still set after the unload would look callable while its code is gone, so handles and
  // slots have to be cleared together.
  EXPECT_FALSE(AnySlotFilled(AVUtilRows));
  EXPECT_FALSE(AnySlotFilled(SDL2Rows));
}

TEST_F(FFLoadTest, FileNamesFollowTheHeadersMajorVersions) {
  TFFLoader &loader = FFLoader();
  const std::pair<TLibraryKind, std::string> cases[] = {
      {lkAVUtil, "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR)},
      {lkAVCodec, "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR)},
      {lkAVDevice, "libavdevice.so." + std::to_string(LIBAVDEVICE_VERSION_MAJOR)},
      {lkCRT, "libc.so.6"},
      {lkSDL2, "libSDL2-2.0.so.0"},
      {lkSoundTouch, "libSoundTouchDll.so.1"},
      {lkMFX, "libmfx.so.1"},
  };
  for (const auto &[kind, name] : cases) EXPECT_EQ(loader.LibraryFileName(kind), name);
  // This path need not exist: nothing is loaded in this test, and a name that was set comes back
  // unchanged in place of the default.
  loader.SetLibraryFileName(lkAVUtil, "/opt/x/libavutil.so");
  EXPECT_EQ(loader.LibraryFileName(lkAVUtil), "/opt/x/libavutil.so");
}

TEST_F(FFLoadTest, SoundTouchVersionIdFollowsTheBinding) {
  TFFLoader &loader = FFLoader();
  ASSERT_TRUE(loader.LoadLib(lkSoundTouch)) << loader.LastErrMsg();
  EXPECT_TRUE(EntryListBound(SoundTouchRows));
  // The right side is a call through a bound slot, so the comparison has to come before the
  // unload, which sets the stored id back to 0.
  EXPECT_EQ(SoundTouchVersionId, soundtouch_getVersionId());
  EXPECT_GT(SoundTouchVersionId, 0u);
  loader.UnloadLib(lkSoundTouch);
  EXPECT_EQ(SoundTouchVersionId, 0u);
  EXPECT_FALSE(AnySlotFilled(SoundTouchRows));
}

TEST_F(FFLoadTest, FailuresReportTheirCauseAndLeaveNothingHalfLoaded) {
  TFFLoader &loader = FFLoader();
  std::string dir = test::TempDir("broken-libs");
  // These 14 bytes are fewer than an ELF header, so the load fails with #8 before any entry is
  // looked up.
  std::ofstream(dir + "/libswscale.so.6") << "not a library\n";

  struct Case {
    TLibraryKind Kind;
    std::string FileName;
    std::string Expected; // prefix of LastErrMsg
  } cases[] = {
      {lkAVUtil, dir + "/missing/libavutil-none.so.57",
       "Load library " + dir + "/missing/libavutil-none.so.57 error(#2): "},
      {lkSWScale, dir + "/libswscale.so.6", "Load library " + dir + "/libswscale.so.6 error(#8): "},
      {lkAVUtil, PARTIAL_ENTRIES_LIBRARY,
       std::string("Load function avutil_license@") + PARTIAL_ENTRIES_LIBRARY + " error: "},
      {lkAVCodec, PARTIAL_ENTRIES_LIBRARY,
       std::string("Load function av_bsf_alloc@") + PARTIAL_ENTRIES_LIBRARY + " error: "},
  };
  // The first two cases fail while the file is opened, the last two only when an entry is missing
  // from a library that did open. In both kinds the handle must end as null. The name is reset
  // after each case because avutil comes up twice.
  for (const Case &c : cases) {
    loader.SetLibraryFileName(c.Kind, c.FileName);
    EXPECT_FALSE(loader.LoadLib(c.Kind)) << c.FileName;
    EXPECT_EQ(loader.LastErrMsg().substr(0, c.Expected.size()), c.Expected);
    EXPECT_GT(loader.LastErrMsg().size(), c.Expected.size()) << "the system's reason is missing";
    EXPECT_EQ(loader.Status(c.Kind).Handle, nullptr);
    EXPECT_FALSE(loader.LibLoaded(c.Kind));
    loader.SetLibraryFileName(c.Kind, "");
  }
  // The failed avcodec binding had filled its first three slots: all were cleared again.
  EXPECT_FALSE(AnySlotFilled(AVCodecRows));
}

TEST_F(FFLoadTest, OneFailingMemberUnloadsTheWholeSet) {
  TFFLoader &loader = FFLoader();
  loader.SetLibraryFileName(lkAVFormat, "/nonexistent/libavformat-none.so.59");
  EXPECT_FALSE(loader.LoadLibs(PlayerLibraries));
  EXPECT_NE(loader.LastErrMsg().find("libavformat-none.so.59 error(#2)"), std::string::npos);
  // Whichever of these had loaded before avformat failed must be unloaded again, so a caller finds
  // either the whole set or none of it.
  for (TLibraryKind k : {lkAVUtil, lkSWScale, lkSWResample, lkAVCodec})
    EXPECT_FALSE(loader.LibLoaded(k)) << LibraryTable[k].Name;
  EXPECT_FALSE(loader.LibsLoaded(PlayerLibraries));
  EXPECT_FALSE(AnySlotFilled(AVUtilRows));
  try {
    loader.CheckLibs(DecoderLibraries);
    ADD_FAILURE() << "CheckLibs did not raise";
  } catch (const ELibraryError &e) {
    EXPECT_STREQ(e.what(), "Library avutil not loaded.");
  }
}

TEST_F(FFLoadTest, AnEmptySetIsAnAssertionFailure) {
  TFFLoader &loader = FFLoader();
  // The unary plus turns each lambda into a plain function pointer. Without it the three would
  // have different types and could not share one initializer list.
  for (auto op : {+[](TFFLoader &l) { l.LoadLibs({}); }, +[](TFFLoader &l) { l.LibsLoaded({}); },
                  +[](TFFLoader &l) { l.UnloadLibs({}); }}) {
    try {
      op(loader);
      ADD_FAILURE() << "no assertion failure";
    } catch (const EAssertionFailed &e) {
      EXPECT_NE(std::string(e.what()).find("Assertion failure"), std::string::npos);
      EXPECT_NE(std::string(e.what()).find("FFLoad"), std::string::npos);
    }
  }
  // Unlike the three calls above, CheckLibs accepts an empty set: no library in it can be missing.
  EXPECT_NO_THROW(loader.CheckLibs({}));
}

// The LibAV folder beside the executable is searched first, by full path; libraries it does
// not hold come from the system search. A fresh process shows it, since this one has the
// libraries loaded already.
TEST(LibraryFolder, LibrariesInTheFolderAreLoadedFromIt) {
  fs::path dir = test::TempDir("probe-with-libav");
  // The probe is copied because the folder searched is the one beside the executable, and here the
  // test decides what that folder holds.
  fs::copy_file(LUMAPROBE_PROGRAM, dir / "lumaprobe");
  fs::create_directory(dir / "LibAV");
  std::string avutil = "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR);
  // Each line of ldconfig -p starts with the library's name and ends with its path. The awk
  // program prints the path of the first match and stops, as a name may be listed more than once.
  std::string system = test::RunCommand("ldconfig -p | awk '$1==\"" + avutil + "\" {print $NF; exit}'");
  // Cuts the final newline. With empty output find_last_not_of gives npos, npos + 1 wraps to 0,
  // and the string stays empty for the assertion below.
  system.erase(system.find_last_not_of('\n') + 1);
  ASSERT_FALSE(system.empty());
  fs::create_symlink(system, dir / "LibAV" / avutil);

  int status = 0;
  std::string out = test::RunCommand((dir / "lumaprobe").string() + " 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  // The probe must report the path inside the folder, not the target of the link. For avcodec,
  // which the folder lacks, it must report a full path elsewhere.
  EXPECT_NE(out.find("avutil     " + (dir / "LibAV" / avutil).string()), std::string::npos) << out;
  EXPECT_NE(out.find("avcodec    /"), std::string::npos) << out;
  EXPECT_EQ(out.find("LibAV/libavcodec"), std::string::npos) << out;
}

// An entry of the library folder named like the library that is no file to load is passed
// over for the system's copy, with a line that names it and says why; none is ever opened, so
// a named pipe without a writer or a link to /dev/zero cannot hold the load. A regular file
// that is no library still fails its load.
TEST_F(FFLoadTest, EntriesOfTheFolderThatAreNoFilesAreSkippedWithALine) {
  TFFLoader &loader = FFLoader();
  const std::string avutil = "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR);
  // Links are judged by what they lead to, so the one to /dev/zero is reported as a device, while
  // one without a target has a reason of its own.
  struct TCase {
    const char *Name;
    void (*Make)(const fs::path &entry);
    const char *Reason; // in the line that names the entry; nullptr: the load fails instead
  } cases[] = {
      {"link to /dev/zero", [](const fs::path &e) { fs::create_symlink("/dev/zero", e); },
       "not a regular file: a device"},
      {"named pipe", [](const fs::path &e) { ASSERT_EQ(::mkfifo(e.c_str(), 0600), 0); },
       "not a regular file: a named pipe"},
      {"folder", [](const fs::path &e) { fs::create_directory(e); }, "not a regular file: a folder"},
      {"link to nothing", [](const fs::path &e) { fs::create_symlink(e.parent_path() / "gone", e); },
       "a symbolic link that leads nowhere"},
      {"empty file", [](const fs::path &e) { std::ofstream(e.string()); }, nullptr},
  };
  int index = 0;
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    // A library that is already loaded is kept by LoadLib, so without this the second case would
    // succeed without looking at its folder entry.
    Reset();
    fs::path folder = fs::path(test::TempDir("odd-libav-" + std::to_string(index++))) / "LibAV";
    fs::create_directory(folder);
    fs::path entry = folder / avutil;
    c.Make(entry);
    test::TLogCapture log;
    loader.SetLibraryPath(folder.string());
    bool loaded;
    {
      // The inner block ends the watchdog right after the load, so it guards that call alone.
      test::TWatchdog watchdog(std::string("loading beside a ") + c.Name, 60);
      loaded = loader.LoadLib(lkAVUtil);
    }
    log.Sync();
    // The empty file is a regular file, so it is not passed over: the load fails with #8 and does
    // not turn to the system's copy.
    if (!c.Reason) {
      EXPECT_FALSE(loaded);
      EXPECT_EQ(loader.LastErrMsg().rfind("Load library " + entry.string() + " error(#8): ", 0), 0u)
          << loader.LastErrMsg();
      continue;
    }
    ASSERT_TRUE(loaded) << loader.LastErrMsg();
    // A successful load does not tell which copy was taken, so the module's own path is checked to
    // lie outside the folder.
    std::string module = LibraryModulePath(loader.Status(lkAVUtil).Handle);
    EXPECT_EQ(module.find(folder.string()), std::string::npos) << module;
    EXPECT_TRUE(log.Contains("Library folder entry " + entry.string() + " skipped, " + c.Reason))
        << "no line names the entry";
  }
}

// Nothing links the media libraries, SDL2 or SoundTouch at build time.
TEST(LinkTime, NoProgramOrLibraryNeedsTheRunTimeLibraries) {
  fs::path build(LUMACAP_BINARY_DIR);
  int checked = 0;
  for (const auto &entry : fs::recursive_directory_iterator(build)) {
    if (!entry.is_regular_file() || entry.path().string().find("/CMakeFiles/") != std::string::npos)
      continue;
    std::ifstream f(entry.path(), std::ios::binary);
    // Set to zero first, so a file shorter than four bytes does not pass for an ELF file.
    char magic[4] = {};
    f.read(magic, 4);
    bool elf = magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
    if (!elf || entry.path().extension() == ".o" || entry.path().extension() == ".a") continue;
    // readelf lists the libraries a file names directly as needed. When grep finds none it prints
    // nothing, so an empty string is the good result. The pattern libsw covers both swscale and
    // swresample.
    std::string needed = test::RunCommand("readelf -d '" + entry.path().string() +
                                          "' | grep NEEDED | grep -E 'libav|libsw|SDL2|SoundTouch'");
    EXPECT_EQ(needed, "") << entry.path();
    ++checked;
  }
  // Without this count the test would also pass on a folder in which no ELF file was found.
  EXPECT_GE(checked, 3); // the library, the probe, this test program at least
}

} // namespace
} // namespace ziv
