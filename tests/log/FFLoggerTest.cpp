// The logger component: delivery on the main thread with the whole line layout, levels and
// what the library is told, the one-logger rule, when it is disabled, and its handler.
#include <atomic>
#include <functional>
#include <chrono>
#include <cctype>
#include <thread>

#include <gtest/gtest.h>

#include "binding/AVUtilStubs.h"
#include "binding/FFLoad.h"
#include "log/LogCallback.h"
#include "log/LogFile.h"
#include "tests/log/LogTests.h"

namespace ziv {
namespace {

using namespace logtest;

// Exercises the logger from end to end: lines enter through Log, LogFmt or the library's av_log
// and come out at the OnLog handler, normally on the main thread. That hand-over needs the main
// thread to serve its messages, so tests wait through PumpUntil or a capture before they look at
// results. Logger, level and hooks outlive a single test, so whatever a test changes has to be put
// back. Markers such as "d1-" or "lv-" pick a test's own lines out of everything else that is
// logged.
struct TSeenLine {
  bool OnMainThread;
  const TFFBaseComponent *Sender;
  int ThreadID;
  TLogLevel Level;
  std::string Text;
};

// "hh:nn:ss.zzz " at the start of a line.
bool StartsWithLogTime(const std::string &line) {
  // A 'd' stands for a digit, any other character for itself. The 13 characters include the
  // closing blank, and the tests skip the same 13 with substr(13).
  const char *shape = "dd:dd:dd.ddd ";
  if (line.size() < 13) return false;
  // The cast matters because isdigit is undefined for negative char values, which bytes outside
  // ASCII can have.
  for (size_t i = 0; i < 13; ++i)
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i])
      return false;
  return true;
}

// Waits for a line containing text, serving the main-thread hand-over as the application's
// event loop would.
bool PumpUntil(const std::function<bool()> &done, int milliseconds = 10000) {
  // The steady clock keeps the limit right even if the system time is changed during the wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!done()) {
    // Checked only after done() has failed, so a condition that already holds succeeds even with a
    // limit of zero.
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Calls handed to the main thread run in here; merely sleeping would hold them back until the
    // deadline.
    ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(LogDelivery, LibraryAndComponentLinesReachOnLogOnTheMainThreadWithTheirLayout) {
  test::LoadPlayerLibraries();
  ClearLastLogMessage();
  // The thread the handler runs on is itself under test, so the list is locked rather than assumed
  // to be touched by the main thread alone.
  std::mutex lock;
  std::vector<TSeenLine> seen;
  TFFLogger *logger = GetLogger();
  logger->SetOnLog([&](const TFFBaseComponent *sender, int thread, TLogLevel level,
                       const std::string &text) {
    std::lock_guard guard(lock);
    if (text.find("d1-") != std::string::npos)
      seen.push_back({IsMainThread(), sender, thread, level, text});
  });

  AVClass cls = FakeClass("Fake", false);
  TFakeContext context{&cls, nullptr, "worker-ctx"};
  uint32_t worker = 0;
  // Joining at once puts the library's line ahead of the three below, which fixes the expected
  // order, and makes worker readable without a lock.
  std::thread([&] {
    worker = CurrentThreadId();
    av_log(&context, AV_LOG_INFO, "d1-from the library %d\n", 7);
  }).join();
  TTestComponent player("TZIVadaru", "ZIVadaru");
  logger->Log(&player, llInfo, "d1-from the player");
  logger->LogFmt(&player, llWarning, "d1-%s %d", "twice", 2);
  logger->Log(&player, llInfo, "d1-line one\nline two\r\nline three");
  bool all = PumpUntil([&] {
    std::lock_guard guard(lock);
    return seen.size() == 4;
  });
  // Must come before the ASSERT, which leaves the function on failure: the handler refers to lock
  // and seen, which end with it.
  logger->SetOnLog(nullptr);
  ASSERT_TRUE(all);

  const std::string main = ThreadPiece(MainThreadId());
  // A library line has the logger itself as sender and carries the id of the thread that called
  // av_log, not of the one that delivers it. Its closing line feed is gone. The text of several
  // lines stays one delivery, with "\r\n" turned into "\n".
  struct {
    const TFFBaseComponent *Sender;
    uint32_t Thread;
    TLogLevel Level;
    std::string Rest;
  } expected[] = {
      {logger, worker, llInfo,
       ThreadPiece(worker) + "[worker-ctx @ " + Hex8(&context) + "] [Info] d1-from the library 7"},
      {&player, MainThreadId(), llInfo, main + "[TZIVadaru.ZIVadaru] [Info] d1-from the player"},
      {&player, MainThreadId(), llWarning, main + "[TZIVadaru.ZIVadaru] [Warning] d1-twice 2"},
      {&player, MainThreadId(), llInfo,
       main + "[TZIVadaru.ZIVadaru] [Info] d1-line one\nline two\nline three"},
  };
  // The expected lines are built with ThreadPiece, so its own layout is pinned here: the id as
  // eight hex digits, with a star only for the main thread.
  EXPECT_EQ(ThreadPiece(worker), "[" + Hex8(reinterpret_cast<void *>(uintptr_t(worker))) + "] ");
  EXPECT_EQ(main, "[" + Hex8(reinterpret_cast<void *>(uintptr_t(MainThreadId()))) + "]* ");
  for (size_t i = 0; i < 4; ++i) {
    const TSeenLine &line = seen[i];
    EXPECT_TRUE(line.OnMainThread) << i;
    EXPECT_EQ(line.Sender, expected[i].Sender) << i;
    EXPECT_EQ(uint32_t(line.ThreadID), expected[i].Thread) << i;
    EXPECT_EQ(line.Level, expected[i].Level) << i;
    EXPECT_TRUE(StartsWithLogTime(line.Text)) << line.Text;
    EXPECT_EQ(line.Text.substr(13), expected[i].Rest);
  }
}

class FFLoggerTest : public testing::Test {
protected:
  void SetUp() override { test::LoadPlayerLibraries(); }
  // Runs after a failed assertion too, so a changed level or a logger switched off does not reach
  // the next test. Handler and file settings are not reset here; tests that change them do it
  // themselves.
  void TearDown() override {
    GetLogger()->SetLogLevel(llInfo);
    GetLogger()->SetActive(true);
  }
  TTestComponent player_{"TZIVadaru", "ZIVadaru"};
};

TEST_F(FFLoggerTest, DefaultLevelDeliversInfoAndMoreSevere) {
  test::TLogCapture capture;
  // Relies on the levels being consecutive and serving as indexes into LevelNames.
  for (int level = llQuiet; level <= llTrace; ++level)
    GetLogger()->LogFmt(&player_, TLogLevel(level), "lv-%s", LevelNames[level]);
  capture.Sync();
  EXPECT_EQ(TextsWith(capture, "lv-"),
            (std::vector<std::string>{"lv-Quiet", "lv-Panic", "lv-Fatal", "lv-Error",
                                      "lv-Warning", "lv-Info"}));
}

TEST_F(FFLoggerTest, DebugLevelTellsTheLibrary48AndLetsDebugThrough) {
  test::TLogCapture capture;
  GetLogger()->SetLogLevel(llDebug);
  EXPECT_EQ(GetLogger()->LogLevel(), llDebug);
  // 48 is AV_LOG_DEBUG, and the 32 expected at the end is AV_LOG_INFO, so the library is told of
  // changes in both directions.
  EXPECT_EQ(av_log_get_level(), 48);
  GetLogger()->Log(&player_, llDebug, "dbg-component");
  GetLogger()->Log(&player_, llTrace, "dbg-trace");
  av_log(nullptr, AV_LOG_DEBUG, "dbg-library\n");
  capture.Sync();
  EXPECT_EQ(TextsWith(capture, "dbg-"),
            (std::vector<std::string>{"dbg-component", "dbg-library"}));
  GetLogger()->SetLogLevel(llInfo);
  EXPECT_EQ(av_log_get_level(), 32);
}

TEST_F(FFLoggerTest, SettingTheCurrentLevelAgainLeavesTheLibraryAlone) {
  ASSERT_EQ(GetLogger()->LogLevel(), llInfo);
  // Changes the level behind the logger's back, so that any call the logger makes to the library
  // would show.
  av_log_set_level(AV_LOG_ERROR);
  GetLogger()->SetLogLevel(llInfo);
  EXPECT_EQ(av_log_get_level(), AV_LOG_ERROR);
  // The library hears it at the next installation.
  GetLogger()->InstallLogCallback();
  EXPECT_EQ(av_log_get_level(), AV_LOG_INFO);
  // 3 is AV_LOG_SKIP_REPEATED (1) together with AV_LOG_PRINT_LEVEL (2).
  EXPECT_EQ(av_log_get_flags(), 3);
}

TEST_F(FFLoggerTest, WithoutAvutilSettingsWaitForTheNextInstallation) {
  FFLoader().UnloadLib(lkAVUtil);
  EXPECT_THROW(GetLogger()->InstallLogCallback(), EAssertionFailed);
  GetLogger()->SetLogLevel(llDebug);
  EXPECT_EQ(GetLogger()->LogLevel(), llDebug);
  // Nothing sets the level again after this, so the 48 below can only come from the value kept
  // while the library was away.
  ASSERT_TRUE(FFLoader().LoadLib(lkAVUtil)) << FFLoader().LastErrMsg();
  EXPECT_EQ(av_log_get_level(), 48);
}

TEST_F(FFLoggerTest, DisabledExactlyWhenNoDestinationIsActive) {
  TFFLogger *logger = GetLogger();
  auto handler = [](const TFFBaseComponent *, int, TLogLevel, const std::string &) {};
  std::string file = test::TempDir("log-disabled") + "/file.log";
  // A destination is a handler, or file logging switched on together with a file name; either half
  // of the latter alone does not count. With Active false the logger is disabled whatever else is
  // set.
  struct {
    bool Active, OnLog, ToFile;
    std::string File;
    bool Disabled;
  } cases[] = {
      {true, false, false, "", true},   {true, true, false, "", false},
      {true, false, true, "", true},    {true, false, true, file, false},
      {true, false, false, file, true}, {false, true, true, file, true},
      {false, true, false, "", true},
  };
  for (const auto &c : cases) {
    logger->SetActive(c.Active);
    // The explicit TLogEvent gives both branches a common type; a lambda and nullptr have none.
    logger->SetOnLog(c.OnLog ? TLogEvent(handler) : nullptr);
    logger->SetLogToFile(c.ToFile);
    logger->SetLogFile(c.File);
    EXPECT_EQ(logger->Disabled(), c.Disabled)
        << c.Active << c.OnLog << c.ToFile << " '" << c.File << "'";
  }
  logger->SetActive(true);
  logger->SetLogToFile(false);
  logger->SetLogFile("");
  logger->SetOnLog(nullptr);
  EXPECT_TRUE(logger->Disabled());
}

TEST_F(FFLoggerTest, TheApplicationsLoggerReplacesTheAutomaticOneAndASecondIsRefused) {
  // A library message makes the automatic logger.
  av_log(nullptr, AV_LOG_INFO, "auto-first\n");
  TFFLogger *automatic = GetLogger();
  EXPECT_TRUE(automatic->AutoCreated());
  EXPECT_TRUE(automatic->Disabled()); // no OnLog, no file

  {
    // The block limits this logger's life: once it is destroyed, GetLogger can make an automatic
    // one again.
    TFFLogger application;
    EXPECT_FALSE(application.AutoCreated());
    EXPECT_EQ(GetLogger(), &application);
    try {
      TFFLogger second;
      ADD_FAILURE() << "a second logger was made";
    } catch (const EAssertionFailed &e) {
      EXPECT_STREQ(e.what(), "Allow creating only one instance of TFFLogger.");
    }
    EXPECT_EQ(GetLogger(), &application);

    // Declared after the application's logger and therefore destroyed before it, while that logger
    // still exists.
    test::TLogCapture capture; // on the application's logger
    application.Log(&player_, llInfo, "app-own");
    av_log(nullptr, AV_LOG_INFO, "app-library\n");
    capture.Sync();
    EXPECT_EQ(TextsWith(capture, "app-"), (std::vector<std::string>{"app-own", "app-library"}));
  }
  // Without the application's logger the next one is automatic again and inherits the
  // process-wide settings.
  GetLogger()->SetLogLevel(llWarning);
  EXPECT_TRUE(GetLogger()->AutoCreated());
  EXPECT_EQ(GetLogger()->LogLevel(), llWarning);
}

TEST_F(FFLoggerTest, AnEmptyMessageIsALineOfItsPiecesAlone) {
  test::TLogCapture capture;
  GetLogger()->Log(&player_, llInfo, "");
  capture.Sync();
  std::vector<test::TCapturedLine> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Text, "");
  EXPECT_EQ(lines[0].Line.substr(13),
            ThreadPiece(MainThreadId()) + "[TZIVadaru.ZIVadaru] [Info] ");
}

TEST_F(FFLoggerTest, LogFmtFormatsLongTextsWhole) {
  test::TLogCapture capture;
  // Long enough that formatting into a modest fixed buffer would cut the text and lose the
  // "|42|1.50" at its end.
  std::string big(5000, 'f');
  GetLogger()->LogFmt(&player_, llInfo, "fmt-%s|%d|%.2f", big.c_str(), 42, 1.5);
  capture.Sync();
  EXPECT_EQ(TextsWith(capture, "fmt-"),
            (std::vector<std::string>{"fmt-" + big + "|42|1.50"}));
}

TEST_F(FFLoggerTest, AFailingHandlerIsReportedAndDeliveryGoesOn) {
  std::mutex lock;
  std::vector<std::string> notices, lines;
  SetLogNoticeHook([&](const std::string &text) {
    std::lock_guard guard(lock);
    notices.push_back(text);
  });
  GetLogger()->SetOnLog([&](const TFFBaseComponent *, int, TLogLevel, const std::string &text) {
    // Thrown before the lock is taken and before anything is stored, so "h-bad" can show up only
    // as a notice.
    if (text.find("h-bad") != std::string::npos) throw std::runtime_error("handler broke");
    std::lock_guard guard(lock);
    lines.push_back(AfterLevel(text));
  });
  GetLogger()->Log(&player_, llInfo, "h-bad");
  GetLogger()->Log(&player_, llInfo, "h-good");
  // Waiting for lines is enough: "h-bad" was logged first, so its failure has been dealt with by
  // the time "h-good" arrives.
  bool done = PumpUntil([&] {
    std::lock_guard guard(lock);
    return !lines.empty();
  });
  // Handler and hook both refer to locals, so they are removed before the ASSERT can leave the
  // function. After that the lists are read without the lock.
  GetLogger()->SetOnLog(nullptr);
  SetLogNoticeHook(nullptr);
  ASSERT_TRUE(done);
  EXPECT_EQ(notices, std::vector<std::string>{"handler broke"});
  EXPECT_EQ(lines, std::vector<std::string>{"h-good"});
}

TEST_F(FFLoggerTest, WithoutTheMainThreadOnLogRunsOnTheDeliveryThreadAndIsWaitedOut) {
  TFFLogger *logger = GetLogger();
  // Atomic because the delivery thread writes them while this one reads. onMain starts as true, so
  // the check below fails unless the handler really ran elsewhere.
  std::atomic<bool> inside{false}, finished{false}, onMain{true};
  logger->TriggerEventInMainThread = false;
  logger->SetOnLog([&](const TFFBaseComponent *, int, TLogLevel, const std::string &text) {
    if (text.find("w-slow") == std::string::npos) return;
    onMain = IsMainThread();
    inside = true;
    // Keeps the handler busy while SetOnLog(nullptr) is called; if that call did not wait,
    // finished would still be false right after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    finished = true;
  });
  logger->Log(&player_, llInfo, "w-slow");
  while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Returns only once the running handler is through: what it uses may be freed after this.
  logger->SetOnLog(nullptr);
  EXPECT_TRUE(finished);
  EXPECT_FALSE(onMain);
  logger->TriggerEventInMainThread = true;

  // The same when the player has switched the hand-over off while it waits for its threads.
  test::TLogCapture capture;
  SyncToMainThread = false;
  logger->Log(&player_, llInfo, "w-direct");
  // The result is kept and checked only after SyncToMainThread is back on, so the flag is restored
  // whether or not the line came.
  bool arrived = capture.WaitFor("w-direct");
  SyncToMainThread = true;
  EXPECT_TRUE(arrived);
}

} // namespace
} // namespace ziv
