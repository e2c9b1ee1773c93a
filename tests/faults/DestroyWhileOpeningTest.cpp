// The player goes (its window closes) while an asynchronous open of an input that never
// answers is under way: the destruction returns promptly and nothing of the open outlives it.
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include <ostream>

#include <gtest/gtest.h>

#include "tests/faults/FaultSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PlayerEvents.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

using faults::MillisecondsSince;

struct TPendingInput {
  const char *Name;
  const char *Format; // forced input format, "" to probe
  bool Http;
};

const TPendingInput Inputs[] = {
    {"RawStream", "mpegts", false},
    {"Http", "", true},
};

// Test names and failure messages show the case by its name.
void PrintTo(const TPendingInput &c, std::ostream *out) { *out << c.Name; }

class DestroyWhileOpeningTest : public testing::TestWithParam<TPendingInput> {};

TEST_P(DestroyWhileOpeningTest, DestructionReturnsPromptly) {
  test::PreparePlayback();
  faults::TStallingServer server({}, 0);
  std::string url = server.Url();
  if (GetParam().Http) url = "http://" + url.substr(6) + "/stream";
  test::TLogCapture log;
  std::atomic<int> fails{0};
  auto player = std::make_unique<TZIVadaru>();
  player->DisableDisplay = true;
  player->SetAudioDriver("pulseaudio");
  // An application's handler that is still assigned when the player goes.
  player->OnOpenFailed = [&fails](TFFBaseComponent *) { fails += 1; };
  if (*GetParam().Format) player->SetInputFormat(GetParam().Format);
  ASSERT_TRUE(player->Open(url, 0, false)) << player->LastErrorMessage();
  ASSERT_TRUE(test::WaitUntil([&] { return server.Connections() > 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(player->OpenPending) << "the open must still be under way";

  auto start = std::chrono::steady_clock::now();
  player.reset();
  double took = MillisecondsSince(start);
  std::printf("the player went in %.0f ms while its open was pending\n", took);
  EXPECT_LT(took, 5000.0);
  // Whatever the open still reports after the player has gone must not reach it; the log
  // goes on.
  log.Sync();
  EXPECT_TRUE(log.Contains("connecting/reading broken") || log.Contains("connecting/reading canceled"));
}

INSTANTIATE_TEST_SUITE_P(Inputs, DestroyWhileOpeningTest, testing::ValuesIn(Inputs),
                         [](const testing::TestParamInfo<TPendingInput> &info) {
                           return std::string(info.param.Name);
                         });

} // namespace
} // namespace ziv
