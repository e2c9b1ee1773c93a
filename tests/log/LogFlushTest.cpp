// The logger's flush: everything logged before it (the repeats a folded line holds back
// included) is in OnLog and the log file when it returns, on the main thread without the
// caller serving anything; from inside OnLog it gives up at once instead of waiting for
// itself; and a program that flushes before it ends loses no line.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "binding/AVUtilStubs.h"
#include "log/LogCallback.h"
#include "log/LogQueue.h"
#include "tests/log/LogTests.h"

namespace ziv {
namespace {

using namespace logtest;

class LogFlushTest : public TLibraryLogTest {
protected:
  TFakeContext ctx_{&class_, nullptr, "ctx"};
  TTestComponent player_{"TZIVadaru", "ZIVadaru"};
};

TEST_F(LogFlushTest, EverythingLoggedBeforeIsDeliveredWhenItReturns) {
  ASSERT_TRUE(GetLogger()->TriggerEventInMainThread);
  // More lines than the main thread would take in one turn, from two other threads.
  std::thread library([&] {
    for (int i = 0; i < 40; ++i) av_log(&ctx_, AV_LOG_ERROR, "f1-library %d\n", i);
  });
  std::thread component([&] {
    for (int i = 0; i < 40; ++i) GetLogger()->LogFmt(&player_, llInfo, "f1-component %d", i);
  });
  library.join();
  component.join();
  // The lines wait for the main thread, which serves them only inside the flush.
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(GetLogger()->Flush());
  std::printf("the flush delivered 80 lines in %.1f ms\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count());
  EXPECT_EQ(TextsWith(capture_, "f1-library").size(), 40u);
  EXPECT_EQ(TextsWith(capture_, "f1-component").size(), 40u);
}

TEST_F(LogFlushTest, TheRepeatsAFoldedLineHoldsBackAreDelivered) {
  for (int i = 0; i < 5; ++i) av_log(&ctx_, AV_LOG_ERROR, "f2-same\n");
  EXPECT_TRUE(GetLogger()->Flush());
  std::vector<std::string> expected{"f2-same", "f2-same (repeated 4 times)"};
  EXPECT_EQ(TextsWith(capture_, "f2-"), expected);
  // Later repeats are counted anew, and a flush with none held back adds nothing.
  for (int i = 0; i < 2; ++i) av_log(&ctx_, AV_LOG_ERROR, "f2-same\n");
  EXPECT_TRUE(GetLogger()->Flush());
  EXPECT_TRUE(GetLogger()->Flush());
  expected.push_back("f2-same (repeated 2 times)");
  EXPECT_EQ(TextsWith(capture_, "f2-"), expected);
}

// More lines than the ring holds while the main thread serves nothing: the oldest are dropped
// so that the producer never waits, and a line says how many.
TEST_F(LogFlushTest, LinesAFullRingDropsAreCountedInALineOfTheirOwn) {
  constexpr int Logged = 300;
  for (int i = 0; i < Logged; ++i) GetLogger()->LogFmt(&player_, llInfo, "f5-line %d", i);
  EXPECT_TRUE(GetLogger()->Flush());
  int delivered = int(TextsWith(capture_, "f5-line").size());
  // One notice per spell of a full ring: a busy machine may let the delivery thread take lines
  // out between two spells.
  std::vector<std::string> notices = TextsWith(capture_, "log messages were lost");
  ASSERT_GE(notices.size(), 1u) << delivered;
  int lost = 0;
  for (const std::string &notice : notices) {
    EXPECT_GT(std::atoi(notice.c_str()), 0) << notice;
    lost += std::atoi(notice.c_str());
  }
  EXPECT_EQ(delivered + lost, Logged) << notices[0];
  // The last lines are the ones kept.
  EXPECT_EQ(TextsWith(capture_, "f5-line").back(), "f5-line " + std::to_string(Logged - 1));
}

TEST_F(LogFlushTest, WithNothingLoggedItReturnsAtOnce) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(GetLogger()->Flush(60000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Without the fixture's capture: this test has a handler of its own.
TEST(LogFlush, FromInsideOnLogItGivesUpInsteadOfWaitingForItself) {
  TTestComponent player("TZIVadaru", "ZIVadaru");
  std::atomic<int> results{-1};
  std::atomic<bool> ran{false};
  GetLogger()->SetOnLog([&](const TFFBaseComponent *, int, TLogLevel, const std::string &line) {
    if (line.find("f3-inside") == std::string::npos || ran.exchange(true)) return;
    results = GetLogger()->Flush(60000) ? 1 : 0;
  });
  GetLogger()->Log(&player, llInfo, "f3-inside");
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(GetLogger()->Flush(60000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_TRUE(ran);
  EXPECT_EQ(results, 0);
  GetLogger()->SetOnLog(nullptr);
}

// True when text is found right before the end of a line.
bool EndsALine(const std::string &where, const std::string &text) {
  for (size_t at = where.find(text); at != std::string::npos; at = where.find(text, at + 1)) {
    size_t end = at + text.size();
    if (end < where.size() && (where[end] == '\r' || where[end] == '\n')) return true;
  }
  return false;
}

// A program that logs a burst and ends right after its flush.
TEST(LogFlushChild, DISABLED_LogAndFlushBeforeTheEnd) {
  test::LoadPlayerLibraries();
  TTestComponent player("TZIVadaru", "ZIVadaru");
  GetLogger()->SetOnLog([](const TFFBaseComponent *, int, TLogLevel, const std::string &line) {
    std::printf("handled: %s\n", AfterLevel(line).c_str());
  });
  const char *file = std::getenv("FLUSH_LOG_FILE");
  if (file) {
    GetLogger()->SetLogFile(file);
    GetLogger()->SetLogToFile(true);
  }
  AVClass cls = FakeClass("Fake", false);
  TFakeContext context{&cls, nullptr, "ctx"};
  std::thread([&] {
    for (int i = 0; i < 30; ++i) av_log(&context, AV_LOG_ERROR, "f4-line %d\n", i);
    for (int i = 0; i < 3; ++i) av_log(&context, AV_LOG_ERROR, "f4-last\n");
  }).join();
  EXPECT_TRUE(GetLogger()->Flush());
  std::fflush(stdout);
}

TEST(LogFlush, AProgramThatFlushesBeforeItEndsLosesNoLine) {
  std::string file = test::TempDir("log-flush") + "/child.log";
  for (int run = 0; run < 3; ++run) {
    std::remove(file.c_str());
    int status = -1;
    std::string out = RunChild("LogFlushChild.DISABLED_LogAndFlushBeforeTheEnd",
                               "FLUSH_LOG_FILE='" + file + "'", &status);
    EXPECT_EQ(status, 0) << out;
    std::ifstream in(file);
    std::stringstream written;
    written << in.rdbuf();
    for (const std::string &where : {out, written.str()}) {
      for (int i = 0; i < 30; ++i)
        EXPECT_TRUE(EndsALine(where, "f4-line " + std::to_string(i))) << i << "\n" << where;
      EXPECT_TRUE(EndsALine(where, "f4-last")) << where;
      EXPECT_TRUE(EndsALine(where, "f4-last (repeated 2 times)")) << where;
    }
  }
}

} // namespace
} // namespace ziv
