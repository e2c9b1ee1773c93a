// zivplay on a live network source: an address on its command line plays, timed as a live
// input, with or without its reconnect.
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/NetworkSender.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

TEST(ZivplayNetwork, AnAddressOnTheCommandLinePlaysAsALiveInput) {
  test::EnsureDisplay();
  test::EnsureSoundServer();
  const struct {
    const char *Name, *Switches;
  } cases[] = {{"Reconnect", ""}, {"NoReconnect", "--no-reconnect "}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    test::TUdpTsSender sender(std::string("zivplay-network-") + c.Name);
    ASSERT_TRUE(sender.Start()) << test::RunCommand("cat '" + sender.Log() + "'");
    int status = -1;
    std::string out = test::RunCommand(std::string(ZIVPLAY_PROGRAM) + " " + c.Switches +
                                           "--duration 2 --stats '" + sender.Address() + "' 2>&1",
                                       &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Input #0, mpegts, from '" + sender.Address() + "'"), std::string::npos) << out;
    std::smatch figures;
    ASSERT_TRUE(std::regex_search(out, figures, std::regex("\\{\"frames_shown\": (\\d+), .*\\}"))) << out;
    EXPECT_GT(std::stoi(figures[1]), 0) << out;
    // Timed by arrival: its figures carry the latency, as a capture input's do.
    EXPECT_NE(figures[0].str().find("\"latency_ms_median\": "), std::string::npos) << out;
  }
}

} // namespace
} // namespace ziv
