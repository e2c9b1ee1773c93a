// A log file that cannot be written: a full device, a location that refuses new files, a
// folder, a file of /proc, a FIFO without a reader and one whose reader takes nothing. One
// clear notice and one error line, file logging switches off and the logger tells why, the
// lines keep reaching OnLog from every thread, and nothing waits on the broken file for good.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <ostream>

#include <gtest/gtest.h>

#include "binding/FFBaseComponent.h"
#include "log/FFLog.h"
#include "tests/faults/FaultSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

class TSender : public TFFBaseComponent {
public:
  TSender() { SetName("FaultLog"); }
  const char *ClassName() const override { return "TFaultSender"; }
};

struct TLogFileCase {
  const char *Name;
  // The path to log into (made ready by the case) and the start of the notice it must give;
  // descriptors the case needs open while it runs go into held.
  std::string (*Prepare)(std::string &noticeStart, std::vector<int> &held);
};

std::string FullDevice(std::string &noticeStart, std::vector<int> &) {
  noticeStart = "Cannot write file \"/dev/full\". ";
  return "/dev/full";
}

std::string Folder(std::string &noticeStart, std::vector<int> &) {
  std::string dir = test::TempDir("faults-folder");
  noticeStart = "Cannot open file \"" + dir + "\". ";
  return dir;
}

// Refused at the open, or (for the superuser) at the first write.
std::string ProcFile(std::string &noticeStart, std::vector<int> &) {
  noticeStart = ::access("/proc/version", W_OK) == 0 ? "Cannot write file \"/proc/version\". "
                                                     : "Cannot open file \"/proc/version\". ";
  return "/proc/version";
}

std::string Fifo(const char *name) {
  std::string path = test::TempDir(name) + "/log.fifo";
  ::unlink(path.c_str());
  EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
  return path;
}

// Opening a FIFO for writing waits for a reader, for ever when none comes.
std::string FifoWithoutReader(std::string &noticeStart, std::vector<int> &) {
  std::string path = Fifo("faults-fifo");
  noticeStart = "Cannot open file \"" + path + "\". It is a pipe that no program";
  return path;
}

// A reader that is there but takes nothing: the pipe is full before the first line, and a
// blocking write would wait for ever.
std::string FifoNobodyDrains(std::string &noticeStart, std::vector<int> &held) {
  std::string path = Fifo("faults-fifo-full");
  int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  held.push_back(fd);
  char block[4096] = {};
  while (::write(fd, block, sizeof block) > 0) {
  }
  noticeStart = "Cannot write file \"" + path + "\". Its reader has taken nothing";
  return path;
}

// A folder without write permission. The superuser writes there anyway: for it, a path whose
// folder is a plain file refuses the file just as firmly.
std::string ReadOnlyLocation(std::string &noticeStart, std::vector<int> &) {
  std::string dir = test::TempDir("faults-readonly") + "/locked";
  ::mkdir(dir.c_str(), 0555);
  ::chmod(dir.c_str(), 0555);
  std::string path = dir + "/lumacap.log";
  if (::access(dir.c_str(), W_OK) == 0) {
    std::printf("running as the superuser, whom folder permissions do not stop: the log file "
                "is put below a plain file instead\n");
    std::string file = dir + "-file";
    std::ofstream(file) << "not a folder\n";
    path = file + "/lumacap.log";
  }
  noticeStart = "Cannot create file \"" + path + "\". ";
  return path;
}

const TLogFileCase Cases[] = {
    {"FullDevice", FullDevice},
    {"ReadOnlyLocation", ReadOnlyLocation},
    {"Folder", Folder},
    {"ProcFile", ProcFile},
    {"FifoWithoutReader", FifoWithoutReader},
    {"FifoNobodyDrains", FifoNobodyDrains},
};

// Test names and failure messages show the case by its name.
void PrintTo(const TLogFileCase &c, std::ostream *out) { *out << c.Name; }

class TLogFileFixture : public testing::Test {
protected:
  void TearDown() override {
    GetLogger()->SetLogToFile(false);
    GetLogger()->SetLogFile("");
    SetLogNoticeHook(nullptr);
    for (int fd : held) ::close(fd);
  }
  std::vector<int> held;
};

class LogFileFaultsTest : public TLogFileFixture, public testing::WithParamInterface<TLogFileCase> {};

TEST_P(LogFileFaultsTest, OneNoticeAndTheLinesGoOn) {
  test::LoadPlayerLibraries();
  std::string noticeStart;
  std::string path = GetParam().Prepare(noticeStart, held);
  std::mutex lock;
  std::vector<std::string> notices;
  SetLogNoticeHook([&](const std::string &text) {
    std::lock_guard guard(lock);
    notices.push_back(text);
  });
  TSender sender;
  test::TLogCapture capture;
  GetLogger()->SetLogFile(path);
  GetLogger()->SetLogToFile(true);

  // Lines from the main thread and from two workers, before and after the failure.
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) GetLogger()->LogFmt(&sender, llInfo, "fault-main-%d", i);
  std::vector<std::thread> workers;
  for (int w = 0; w < 2; ++w)
    workers.emplace_back([&sender, w] {
      // Fewer than the log ring holds: a full ring drops its oldest lines by design.
      for (int i = 0; i < 50; ++i) GetLogger()->LogFmt(&sender, llWarning, "fault-worker-%d-%d", w, i);
    });
  // The workers' lines wait for the main thread to take them: keep serving while they log.
  // A pipe nobody drains holds the first line for its few seconds of grace.
  ASSERT_TRUE(capture.WaitFor("fault-worker-0-49", 30000));
  ASSERT_TRUE(capture.WaitFor("fault-worker-1-49", 30000));
  for (std::thread &t : workers) t.join();
  capture.Sync();
  std::printf("103 lines reached OnLog in %.0f ms with a broken log file\n",
              faults::MillisecondsSince(start));

  int delivered = 0;
  for (const test::TCapturedLine &line : capture.Lines())
    if (line.Text.rfind("fault-", 0) == 0) ++delivered;
  EXPECT_EQ(delivered, 103);
  std::lock_guard guard(lock);
  ASSERT_EQ(notices.size(), 1u) << "one notice, not one per line";
  EXPECT_EQ(notices[0].rfind(noticeStart, 0), 0u) << notices[0];
  EXPECT_GT(notices[0].size(), noticeStart.size()) << "the notice gives the reason";
  EXPECT_FALSE(GetLogger()->LogToFile());
  EXPECT_EQ(GetLogger()->LogFile(), path);
  EXPECT_EQ(GetLogger()->LogFileError(), notices[0]);
  // The same text as an error line of the log, for hosts that show the log or judge by it.
  int errorLines = 0;
  for (const test::TCapturedLine &line : capture.Lines())
    if (line.Level == llError && line.Text == notices[0]) ++errorLines;
  EXPECT_EQ(errorLines, 1);
}

INSTANTIATE_TEST_SUITE_P(Locations, LogFileFaultsTest, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<TLogFileCase> &info) {
                           return std::string(info.param.Name);
                         });

// How many descriptors of this program name path.
int OpenCount(const std::string &path) {
  int count = 0;
  std::error_code error;
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code readError;
    if (std::filesystem::read_symlink(entry.path(), readError) == path) ++count;
  }
  return count;
}

using StuckLogFileTest = TLogFileFixture;

// While the delivery thread's write waits on a pipe nobody drains, switching file logging off
// returns at once and the lines after it reach OnLog without waiting for the pipe's grace:
// nothing failed, so nothing is told.
TEST_F(StuckLogFileTest, SwitchingFileLoggingOffDoesNotWaitForAWriteNobodyTakes) {
  test::TWatchdog watchdog("StuckLogFileTest: a log setting waited on a stuck write", 120);
  std::string noticeStart;
  std::string path = FifoNobodyDrains(noticeStart, held);
  std::mutex lock;
  std::vector<std::string> notices;
  SetLogNoticeHook([&](const std::string &text) {
    std::lock_guard guard(lock);
    notices.push_back(text);
  });
  TSender sender;
  test::TLogCapture capture;
  GetLogger()->SetLogFile(path);
  GetLogger()->SetLogToFile(true);
  GetLogger()->Log(&sender, llInfo, "stuck-first");
  // The delivery thread has opened the pipe (beside this test's own end) to write the line.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (OpenCount(path) < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(OpenCount(path), 2);

  auto start = std::chrono::steady_clock::now();
  GetLogger()->SetLogToFile(false);
  std::printf("switching file logging off returned in %.0f ms\n", faults::MillisecondsSince(start));
  GetLogger()->Log(&sender, llInfo, "stuck-after");
  EXPECT_TRUE(capture.WaitFor("stuck-after", 30000));
  EXPECT_TRUE(capture.Contains("stuck-first"));
  EXPECT_EQ(GetLogger()->LogFileError(), "");
  std::lock_guard guard(lock);
  EXPECT_TRUE(notices.empty()) << notices[0];
  EXPECT_EQ(OpenCount(path), 1) << "the logger's end of the pipe is closed";
}

} // namespace
} // namespace ziv
