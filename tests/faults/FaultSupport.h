#pragma once
// Helpers of the fault tests: files as bytes, a clock for "returned promptly" figures, and the
// check that a player waiting on a failed or silent input still stops.
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <cstdio>

#include <gtest/gtest.h>

#include "player/FFPlay.h"
#include "tests/support/PlayerEvents.h"
#include "tests/support/StallingServer.h"

namespace ziv::faults {

inline double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

inline std::vector<char> ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string &path, const std::vector<char> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Stop(true) returns within 5 s (the time is printed after `what`), psStop follows and the
// session is gone.
inline void ExpectPromptStop(TZIVadaru &player, test::TPlayerEvents &events, const char *what) {
  auto start = std::chrono::steady_clock::now();
  player.Stop(true);
  double took = MillisecondsSince(start);
  std::printf("Stop(true) %s returned in %.0f ms\n", what, took);
  EXPECT_LT(took, 5000.0);
  EXPECT_TRUE(events.WaitForState(psStop, 1, 5000));
  EXPECT_EQ(player.Session, nullptr);
}

// The TCP server that stalls mid-stream lives with the other test servers.
using test::TStallingServer;

} // namespace ziv::faults
