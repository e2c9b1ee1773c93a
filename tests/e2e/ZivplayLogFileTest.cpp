// zivplay --log-file on places that cannot take the log: the run fails with a line that says
// why instead of playing on without it, and a log pipe nobody drains never holds the program.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

const char *const LogFileFailedStart = "zivplay: the log file cannot be written: Cannot ";

std::string LastLine(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  size_t start = text.rfind('\n');
  return start == std::string::npos ? text : text.substr(start + 1);
}

std::string Fifo(const char *name) {
  std::string path = test::TempDir(name) + "/log.fifo";
  EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
  return path;
}

// A FIFO with a reader that takes nothing, its pipe already full: a blocking write waits for
// ever. The reader's end stays open in this test program until the descriptor is closed.
std::string FullFifo(const char *name, int &held) {
  std::string path = Fifo(name);
  held = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(held, 0) << path;
  char block[4096] = {};
  while (::write(held, block, sizeof block) > 0) {
  }
  return path;
}

class ZivplayLogFileTest : public testing::Test {
protected:
  void SetUp() override {
    test::EnsureDisplay();
    test::EnsureSoundServer();
    clip = test::MediaFile("zivplay-log-clip.mp4",
                           "-f lavfi -i sine=frequency=1000:duration=1 -f lavfi -i "
                           "testsrc2=size=160x120:rate=25:duration=1 -c:v libx264 -preset ultrafast "
                           "-c:a aac");
  }
  void TearDown() override {
    for (int fd : held) ::close(fd);
  }
  std::string clip;
  std::vector<int> held;
};

TEST_F(ZivplayLogFileTest, AnUnwritableLogFileFailsTheRunBeforeItPlays) {
  std::string folder = test::TempDir("e2e-log-folder");
  // The superuser writes into a folder without write permission: a path below a plain file
  // refuses the file as firmly.
  std::string readOnly = test::TempDir("e2e-log-readonly") + "/locked";
  ::mkdir(readOnly.c_str(), 0555);
  if (::access(readOnly.c_str(), W_OK) == 0) {
    std::ofstream(readOnly + "-file") << "not a folder\n";
    readOnly += "-file";
  }
  int fullFd = -1;
  std::string fullFifo = FullFifo("e2e-log-full-fifo", fullFd);
  held.push_back(fullFd);
  const struct {
    const char *Name;
    std::string Path;
    // Whether the run must end before the input is opened: a pipe that nobody drains is
    // given a few seconds, which a loaded machine may stretch past the check before playing.
    bool BeforePlaying;
  } cases[] = {
      {"ProcFile", "/proc/version", true},
      {"FullDevice", "/dev/full", true},
      {"Folder", folder, true},
      {"ReadOnlyLocation", readOnly + "/zivplay.log", true},
      {"FifoWithoutReader", Fifo("e2e-log-fifo"), true},
      {"FifoNobodyDrains", fullFifo, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    int status = -1;
    std::string out = test::RunCommand(std::string(ZIVPLAY_PROGRAM) + " --exit-at-end --log-file '" +
                                           c.Path + "' '" + clip + "' 2>&1",
                                       &status);
    EXPECT_EQ(status, 1) << out;
    std::string last = LastLine(out);
    EXPECT_EQ(last.rfind(LogFileFailedStart, 0), 0u) << out;
    EXPECT_NE(last.find(" file \"" + c.Path + "\". "), std::string::npos) << out;
    // The reason follows the name, and the log had it as an error line.
    EXPECT_GT(last.size(), last.find("\". ") + 3) << out;
    EXPECT_NE(out.find("[Error] Cannot "), std::string::npos) << out;
    EXPECT_EQ(out.find("Information: "), std::string::npos) << "told once, not as a notice too\n" << out;
    if (c.BeforePlaying) {
      EXPECT_EQ(out.find("reach end of file"), std::string::npos) << out;
    }
  }
}

TEST_F(ZivplayLogFileTest, AWritableLogFileTakesTheLinesAndTheRunSucceeds) {
  std::string path = test::TempDir("e2e-log-good") + "/zivplay.log";
  for (const std::string &file : {path, std::string("/dev/null")}) {
    SCOPED_TRACE(file);
    int status = -1;
    std::string out = test::RunCommand(std::string(ZIVPLAY_PROGRAM) + " --exit-at-end --log-file '" +
                                           file + "' '" + clip + "' 2>&1",
                                       &status);
    EXPECT_EQ(status, 0) << out;
  }
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("reach end of file"), std::string::npos) << text;
}

// Whether zivplay itself (not the forked test program before its exec, which shares this
// program's descriptors) has path open.
bool ZivplayHasOpen(pid_t pid, const std::string &path) {
  std::string proc = "/proc/" + std::to_string(pid);
  std::string name;
  std::getline(std::ifstream(proc + "/comm"), name);
  if (name != "zivplay") return false;
  std::error_code error;
  for (const auto &entry : std::filesystem::directory_iterator(proc + "/fd", error)) {
    std::error_code readError;
    if (std::filesystem::read_symlink(entry.path(), readError) == path) return true;
  }
  return false;
}

using test::WaitUntil;

// SIGTERM while the log's pipe is full and its reader takes nothing: zivplay ends at once with
// the signal's status, as it does with any other log file.
TEST_F(ZivplayLogFileTest, SigtermEndsARunWhoseLogPipeNobodyDrains) {
  int fd = -1;
  std::string fifo = FullFifo("e2e-log-sigterm", fd);
  held.push_back(fd);
  std::string out = test::TempDir("e2e-log-sigterm-out") + "/out.txt";
  std::string command = std::string("exec ") + ZIVPLAY_PROGRAM + " --log-file '" + fifo +
                        "' --format lavfi testsrc2 >'" + out + "' 2>&1";
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
    ::_exit(127);
  }
  bool opened = WaitUntil([&] { return ZivplayHasOpen(pid, fifo); }, 20000);
  ::kill(pid, SIGTERM);
  // Far longer than an ending takes: a run still there then hangs, and is ended by force.
  int raw = 0;
  bool ended = WaitUntil([&] { return ::waitpid(pid, &raw, WNOHANG) == pid; }, 30000);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &raw, 0);
  }
  std::string text = test::RunCommand("cat '" + out + "'");
  EXPECT_TRUE(opened) << text;
  ASSERT_TRUE(ended) << "zivplay did not end on SIGTERM\n" << text;
  ASSERT_TRUE(WIFEXITED(raw)) << text;
  EXPECT_EQ(WEXITSTATUS(raw), 128 + SIGTERM) << text;
  EXPECT_NE(text.find("zivplay: interrupted by SIGTERM"), std::string::npos) << text;
}

} // namespace
} // namespace ziv
