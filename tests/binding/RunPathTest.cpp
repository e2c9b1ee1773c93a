// The run paths written into the programs and libraries of the build tree: the dynamic linker
// must never be sent to look for a library in the folder a program happens to be started in.
#include <filesystem>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
namespace ziv {
namespace {

bool IsElfObject(const fs::path &path) {
  std::ifstream f(path, std::ios::binary);
  char magic[4] = {};
  f.read(magic, 4);
  return f && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

// The entries of every RUNPATH and RPATH of a file, empty ones kept.
std::vector<std::string> RunPathEntries(const fs::path &path) {
  std::string dynamic = test::RunCommand("readelf -d '" + path.string() + "' 2>/dev/null");
  std::vector<std::string> entries;
  std::istringstream lines(dynamic);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("(RUNPATH)") == std::string::npos && line.find("(RPATH)") == std::string::npos)
      continue;
    size_t open = line.find('['), close = line.rfind(']');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::string value = line.substr(open + 1, close - open - 1);
    size_t start = 0;
    for (;;) {
      size_t colon = value.find(':', start);
      entries.push_back(value.substr(start, colon - start));
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  return entries;
}

// An entry that names no folder of its own (empty, or relative) is looked up from the current
// folder; "$ORIGIN" and absolute folders are not.
bool EntryIsAnchored(const std::string &entry) {
  return !entry.empty() && (entry[0] == '/' || entry.rfind("$ORIGIN", 0) == 0 ||
                            entry.rfind("${ORIGIN}", 0) == 0);
}

TEST(RunPaths, EveryEntryOfTheBuildTreesObjectsIsAnchored) {
  fs::path build(LUMACAP_BINARY_DIR);
  std::set<std::string> checked;
  std::error_code error;
  fs::recursive_directory_iterator it(build, error), end;
  for (; !error && it != end; it.increment(error)) {
    const fs::directory_entry &entry = *it;
    const fs::path &path = entry.path();
    // Other tests copy programs into their scratch folders and remove them while this walks
    // (the install test its whole prefix and package tree); what is built lives outside those.
    if (entry.is_directory() && (path.filename() == "test-tmp" || path.filename() == "test-media" ||
                                 path.filename() == "install-test")) {
      it.disable_recursion_pending();
      continue;
    }
    if (!entry.is_regular_file() || path.string().find("/CMakeFiles/") != std::string::npos ||
        path.extension() == ".o" || path.extension() == ".a" || !IsElfObject(path))
      continue;
    for (const std::string &runPath : RunPathEntries(path))
      EXPECT_TRUE(EntryIsAnchored(runPath)) << path << ": run path entry \"" << runPath << "\"";
    checked.insert(path.filename().string());
  }
  EXPECT_FALSE(error) << build << ": " << error.message();
  std::vector<std::string> wanted = {"zivplay", "lumaprobe", "test_binding",
                                     fs::path(LUMAMEDIA_LIBRARY).filename().string()};
#ifdef LUMACAP_VIEWER_PROGRAM
  wanted.push_back("lumacap");
#endif
  for (const std::string &name : wanted) EXPECT_TRUE(checked.count(name)) << name << " was not checked";
}

// A file named like a library the programs need, left in the folder they are started in, is
// not looked at: the dynamic linker's own account of its search names no file of that folder.
TEST(RunPaths, ProgramsStartedBesideAPlantedLibraryDoNotLoadIt) {
  fs::path cwd = test::TempDir("planted-libstdc++");
  std::ofstream(cwd / "libstdc++.so.6") << "";
  struct TCase {
    const char *Name;
    std::string Command;
  } cases[] = {
      {"zivplay --version", std::string(ZIVPLAY_PROGRAM) + " --version"},
      {"lumaprobe", LUMAPROBE_PROGRAM},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    int status = -1;
    std::string out = test::RunCommand("cd '" + cwd.string() + "' && env -u LD_LIBRARY_PATH LD_DEBUG=libs " +
                                           c.Command + " 2>&1",
                                       &status);
    EXPECT_EQ(status, 0) << out;
    std::istringstream lines(out);
    int tries = 0;
    for (std::string line; std::getline(lines, line);) {
      size_t at = line.find("trying file=");
      if (at == std::string::npos) continue;
      ++tries;
      std::string file = line.substr(at + std::strlen("trying file="));
      EXPECT_EQ(file.rfind('/', 0), 0u) << "looked up from the current folder: " << file;
    }
    EXPECT_GT(tries, 0) << "LD_DEBUG=libs told nothing:\n" << out;
  }
}

} // namespace
} // namespace ziv
