// A log file that cannot be written: on a full device and in a location that refuses new
// files. One clear notice, file logging switches off, the lines keep reaching OnLog from
// every thread, and nothing waits on the broken file.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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
  // The path to log into (made ready by the case) and the start of the notice it must give.
  std::string (*Prepare)(std::string &noticeStart);
};

std::string FullDevice(std::string &noticeStart) {
  noticeStart = "Cannot write file \"/dev/full\". ";
  return "/dev/full";
}

// A folder without write permission. The superuser writes there anyway: for it, a path whose
// folder is a plain file refuses the file just as firmly.
std::string ReadOnlyLocation(std::string &noticeStart) {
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
};

// Test names and failure messages show the case by its name.
void PrintTo(const TLogFileCase &c, std::ostream *out) { *out << c.Name; }

class LogFileFaultsTest : public testing::TestWithParam<TLogFileCase> {
protected:
  void TearDown() override {
    GetLogger()->SetLogToFile(false);
    GetLogger()->SetLogFile("");
    SetLogNoticeHook(nullptr);
  }
};

TEST_P(LogFileFaultsTest, OneNoticeAndTheLinesGoOn) {
  test::LoadPlayerLibraries();
  std::string noticeStart;
  std::string path = GetParam().Prepare(noticeStart);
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
  ASSERT_TRUE(capture.WaitFor("fault-worker-0-49", 10000));
  ASSERT_TRUE(capture.WaitFor("fault-worker-1-49", 10000));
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
}

INSTANTIATE_TEST_SUITE_P(Locations, LogFileFaultsTest, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<TLogFileCase> &info) {
                           return std::string(info.param.Name);
                         });

} // namespace
} // namespace ziv
