// RTSP where no UDP packet gets through (a firewall between camera and viewer), in a network
// namespace of the test's own: left to choose, the player falls back from RTP over UDP to RTP
// over the RTSP connection itself; told to use TCP, it keeps to TCP when it connects again.
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "tests/network/NetworkPlayer.h"
#include "tests/network/PrivateNetwork.h"
#include "tests/support/LiveSource.h"
#include "tests/support/PlayerTestSupport.h"

namespace ziv {
namespace {

using namespace ziv::test;
using std::chrono::steady_clock;

constexpr int FallbackPicturesMs = 30000;
constexpr int LossNoticedMs = 15000;
// Pictures of the new connection must follow the server's return within this.
constexpr double BackWithinMs = 2000;

// Every UDP packet is dropped but the encoder's feed of the server (on the port after its own).
void DropUdpButTheFeed(TPrivateNetwork &network, const TLiveSource &source) {
  std::string output;
  ASSERT_TRUE(network.Nft("add table inet lumacap", output)) << output;
  ASSERT_TRUE(network.Nft("add chain inet lumacap input '{ type filter hook input priority 0; }'", output))
      << output;
  ASSERT_TRUE(network.Nft("add rule inet lumacap input udp dport != " +
                              std::to_string(source.Port() + 1) + " drop",
                          output))
      << output;
}

TEST(RtspFallbackTest, RtspWithUdpDroppedFallsBackToTcp) {
  PreparePlayback();
  TPrivateNetwork network;
  if (!network.Unavailable().empty()) GTEST_SKIP() << network.Unavailable();
  TLiveSource source("rtsp");
  DropUdpButTheFeed(network, source);
  ASSERT_TRUE(source.Start()) << source.Error();
  TNetworkPlayer viewer;
  std::string error;
  auto opened = steady_clock::now();
  // No rtsp_transport: UDP, the player's first choice, is left to it.
  ASSERT_TRUE(viewer.Open(source.Address(), "", error)) << error;
  TSteadyTime first;
  ASSERT_TRUE(viewer.WaitForPictures(opened, 1, FallbackPicturesMs, &first))
      << "no picture in " << FallbackPicturesMs << " ms; " << viewer.LastLines();
  std::printf("RTSP with UDP dropped: first picture after %.0f ms\n", MsBetween(opened, first));
  // Pictures go on coming, over TCP.
  EXPECT_TRUE(viewer.WaitForPictures(first, 30, 10000));
}

TEST(RtspFallbackTest, TcpAskedForHoldsAcrossAReconnect) {
  PreparePlayback();
  TPrivateNetwork network;
  if (!network.Unavailable().empty()) GTEST_SKIP() << network.Unavailable();
  TLiveSource source("rtsp");
  DropUdpButTheFeed(network, source);
  ASSERT_TRUE(source.Start()) << source.Error();
  TNetworkPlayer viewer;
  std::string error;
  auto opened = steady_clock::now();
  ASSERT_TRUE(viewer.Open(source.Address(), "-rtsp_transport tcp", error)) << error;
  ASSERT_TRUE(viewer.WaitForPictures(opened, 30, FallbackPicturesMs)) << viewer.LastLines();
  source.Kill();
  ASSERT_TRUE(viewer.Events.WaitForState(psLost, 1, LossNoticedMs));
  ASSERT_TRUE(source.Start()) << source.Error();
  auto back = steady_clock::now();
  TSteadyTime shown;
  ASSERT_TRUE(viewer.WaitForPictureSentAfter(back, FallbackPicturesMs, &shown))
      << "no picture of the new connection; the player's last lines:\n" << viewer.LastLines();
  double backMs = MsBetween(back, shown);
  std::printf("RTSP over TCP with UDP dropped: pictures back %.0f ms after the server's return\n",
              backMs);
  EXPECT_LE(backMs, BackWithinMs);
}

} // namespace
} // namespace ziv
