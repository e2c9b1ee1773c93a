// RTSP over UDP where no UDP packet gets through (a firewall between camera and viewer): the
// player falls back to RTP over the RTSP connection itself and shows the pictures.
#include <cstdio>

#include <gtest/gtest.h>

#include "tests/network/NetworkPlayer.h"
#include "tests/network/PrivateNetwork.h"
#include "tests/support/LiveSource.h"
#include "tests/support/PlayerTestSupport.h"

namespace ziv {
namespace {

using namespace ziv::test;
using std::chrono::steady_clock;

// The player's first choice, UDP, is left to it: no rtsp_transport option.
constexpr int FallbackPicturesMs = 30000;

TEST(RtspFallbackTest, RtspWithUdpDroppedFallsBackToTcp) {
  PreparePlayback();
  TPrivateNetwork network;
  if (!network.Unavailable().empty()) GTEST_SKIP() << network.Unavailable();
  TLiveSource source("rtsp");
  // Every UDP packet is dropped but the encoder's feed of the server.
  std::string output;
  ASSERT_TRUE(network.Nft("add table inet lumacap", output)) << output;
  ASSERT_TRUE(network.Nft("add chain inet lumacap input '{ type filter hook input priority 0; }'", output))
      << output;
  ASSERT_TRUE(network.Nft("add rule inet lumacap input udp dport != " + std::to_string(source.Port() + 1) +
                              " drop",
                          output))
      << output;
  ASSERT_TRUE(source.Start()) << source.Error();
  TNetworkPlayer viewer;
  std::string error;
  auto opened = steady_clock::now();
  ASSERT_TRUE(viewer.Open(source.Address(), "", error)) << error;
  TSteadyTime first;
  ASSERT_TRUE(viewer.WaitForPictures(opened, 1, FallbackPicturesMs, &first))
      << "no picture in " << FallbackPicturesMs << " ms; " << viewer.Player.LastErrorMessage();
  std::printf("RTSP with UDP dropped: first picture after %.0f ms\n", MsBetween(opened, first));
  // Pictures go on coming, over TCP.
  EXPECT_TRUE(viewer.WaitForPictures(first, 30, 10000));
  viewer.Player.Stop(true);
}

} // namespace
} // namespace ziv
