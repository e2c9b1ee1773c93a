// Cut copies of the real libavutil in a LibAV folder: the loader refuses them like any other
// file that is not a library (error #8), where the system's loader alone died of SIGBUS.
// Each copy is loaded by a fresh lumaprobe, so a crash shows as its exit status.
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "binding/AVUtilStubs.h"
#include "binding/ElfCheck.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
namespace ziv {
namespace {

std::string SystemAvutil() {
  std::string avutil = "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR);
  std::string path =
      test::RunCommand("ldconfig -p | awk '$1==\"" + avutil + "\" {print $NF; exit}'");
  path.erase(path.find_last_not_of('\n') + 1);
  return path;
}

std::vector<char> Bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct TCutCase {
  const char *Name;
  // Bytes kept of a library of the given size; nullptr: a text file instead.
  std::size_t (*Keep)(std::size_t size);
  const char *Reason; // in the loader's message; nullptr: the copy loads
};

const TCutCase CutCases[] = {
    {"the whole library", [](std::size_t size) { return size; }, nullptr},
    {"the ELF header alone", [](std::size_t) -> std::size_t { return 64; },
     "the program header table ends at byte"},
    {"4 KB", [](std::size_t) -> std::size_t { return 4096; }, "a loadable segment ends at byte"},
    {"64 KB", [](std::size_t) -> std::size_t { return 65536; }, "a loadable segment ends at byte"},
    {"half", [](std::size_t size) { return size / 2; }, "a loadable segment ends at byte"},
    {"all but the last 4 KB", [](std::size_t size) { return size - 4096; },
     "a loadable segment ends at byte"},
    {"not a library at all", nullptr, "invalid ELF header"},
};

TEST(ElfCheck, CutCopiesOfALibraryFailToLoadWithError8) {
  std::string avutil = SystemAvutil();
  ASSERT_FALSE(avutil.empty());
  std::vector<char> whole = Bytes(avutil);
  ASSERT_GT(whole.size(), 200000u);
  std::string file = "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR);

  int index = 0;
  for (const TCutCase &c : CutCases) {
    SCOPED_TRACE(c.Name);
    fs::path dir = test::TempDir("cut-avutil-" + std::to_string(index++));
    fs::copy_file(LUMAPROBE_PROGRAM, dir / "lumaprobe");
    fs::create_directory(dir / "LibAV");
    fs::path library = dir / "LibAV" / file;
    {
      std::ofstream out(library, std::ios::binary);
      if (c.Keep)
        out.write(whole.data(), std::streamsize(c.Keep(whole.size())));
      else // longer than an ELF header, so the loader reads a whole one
        for (int line = 0; line < 20; ++line) out << "not a library\n";
    }

    int status = 0;
    // What the loaded libraries keep until the end shows as leaks of modules that are gone
    // once they are unloaded (a leak-checking build): only crashes and load errors count here.
    std::string out = test::RunCommand("ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" " +
                                           (dir / "lumaprobe").string() + " 2>&1",
                                       &status);
    if (!c.Reason) {
      EXPECT_EQ(status, 0) << out;
      EXPECT_NE(out.find("avutil     " + library.string()), std::string::npos) << out;
      continue;
    }
    // Exit status 1 with the loader's message: not a signal.
    EXPECT_EQ(status, 1) << out;
    std::string expected = "Load library " + library.string() + " error(#8): ";
    EXPECT_EQ(out.substr(0, expected.size()), expected) << out;
    EXPECT_NE(out.find(c.Reason), std::string::npos) << out;
  }
}

// The check itself: only a whole object of this machine's kind passes untouched; what the
// system's loader judges safely (other files) passes too and is refused by it.
TEST(ElfCheck, ReasonsNameTheFileAndWhereItEnds) {
  std::string avutil = SystemAvutil();
  std::vector<char> whole = Bytes(avutil);
  fs::path dir = test::TempDir("elf-check");
  struct Case {
    const char *Name;
    std::size_t Keep;
    bool Whole;
  } cases[] = {
      {"whole.so", whole.size(), true},
      {"cut.so", whole.size() - 4096, false},
      {"tiny.so", 10, true}, // shorter than a header: the loader's own "file too short"
  };
  for (const Case &c : cases) {
    fs::path path = dir / c.Name;
    std::ofstream(path, std::ios::binary).write(whole.data(), std::streamsize(c.Keep));
    std::string why;
    EXPECT_EQ(ElfFileIsWhole(path.string(), why), c.Whole) << c.Name;
    if (c.Whole) {
      EXPECT_TRUE(why.empty()) << why;
      continue;
    }
    EXPECT_EQ(why.rfind(path.string() + ": truncated file: ", 0), 0u) << why;
    EXPECT_NE(why.find("of a file of " + std::to_string(c.Keep) + " bytes"), std::string::npos)
        << why;
  }
  std::string why;
  EXPECT_TRUE(ElfFileIsWhole((dir / "missing.so").string(), why));
  // A named pipe is no file to judge, and opening it to read would wait for a writer.
  fs::path pipe = dir / "pipe.so";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  test::TWatchdog watchdog("the check of a named pipe", 60);
  EXPECT_FALSE(ElfFileIsWhole(pipe.string(), why));
  EXPECT_EQ(why, pipe.string() + ": not a regular file: a named pipe");
}

} // namespace
} // namespace ziv
