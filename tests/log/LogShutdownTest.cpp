// Process exit while the delivery thread waits for a main thread that no longer serves calls:
// the program ends at once, drops what was queued and never runs OnLog during exit.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/log/LogTests.h"

namespace ziv {
namespace {

using namespace logtest;

std::atomic<bool> EarlySeen{false};

TEST(LogChild, DISABLED_ExitWhileDeliveryWaitsForTheMainThread) {
  TTestComponent player("TZIVadaru", "ZIVadaru");
  GetLogger()->SetOnLog([](const TFFBaseComponent *, int, TLogLevel, const std::string &text) {
    std::printf("handled: %s\n", AfterLevel(text).c_str());
    std::fflush(stdout);
    if (text.find("x-early") != std::string::npos) EarlySeen = true;
  });
  GetLogger()->Log(&player, llInfo, "x-early");
  while (!EarlySeen) {
    ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // From here the main thread serves no calls: the first of these lines holds the delivery
  // thread inside the hand-over, the rest wait in the queue.
  for (int i = 0; i < 20; ++i) GetLogger()->LogFmt(&player, llInfo, "x-late %d", i);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::printf("leaving\n");
  std::fflush(stdout);
}

TEST(LogShutdown, ExitEndsTheDeliveryThreadAndDropsWhatWasQueued) {
  int status = -1;
  std::string out = RunChild("LogChild.DISABLED_ExitWhileDeliveryWaitsForTheMainThread", "", &status);
  EXPECT_EQ(status, 0) << out; // 124 would mean the exit hung
  EXPECT_NE(out.find("handled: x-early"), std::string::npos) << out;
  EXPECT_NE(out.find("leaving"), std::string::npos) << out;
  EXPECT_EQ(out.find("x-late"), std::string::npos) << out;
}

} // namespace
} // namespace ziv
