// Live inputs (an MPEG-TS stream that ffmpeg sends over UDP at its own pace): what the player
// decides for one does not stay for the next input, and a paused one does not pile up.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "player/FFPlay.h"
#include "tests/support/LiveSource.h"
#include "tests/support/PlayerEvents.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {


// Sound sent as MPEG-TS over UDP in real time for a minute.
class TUdpSender {
public:
  TUdpSender() {
    int port = test::FreeLoopbackPorts(1);
    Url = "udp://127.0.0.1:" + std::to_string(port);
    pid_ = test::StartServer({"ffmpeg", "-nostdin", "-re", "-f", "lavfi", "-i",
                              "sine=frequency=440:duration=60", "-c:a", "mp2", "-f", "mpegts",
                              Url + "?pkt_size=1316"},
                             test::TempDir("udp-sender") + "/ffmpeg.log");
  }
  ~TUdpSender() {
    if (pid_ > 0) test::StopServer(pid_);
  }
  std::string Url;

private:
  int pid_ = -1;
};

// Seconds of sound waiting in the session's packet queue.
double QueuedAudioSeconds(TPlaySession &s) {
  AVStream *st = s.AudioSt;
  return st ? double(s.AudioPackets.Duration) * av_q2d(st->time_base) : 0.0;
}

class LiveInputTest : public testing::Test {
protected:
  void SetUp() override {
    test::PreparePlayback();
    player.DisableDisplay = true;
    player.SetAudioDriver("pulseaudio");
  }
  void OpenLive() {
    // Read straight from the socket: the library's own receive thread (its FIFO) ends in a
    // way the thread sanitizer cannot follow, and the player reads as it comes anyway.
    ASSERT_TRUE(player.Open(sender.Url + "?fifo_size=0", 0, false)) << player.LastErrorMessage();
    ASSERT_TRUE(events.WaitForState(psPlay, ++plays, 15000)) << player.LastErrorMessage();
    TPlaySession *s = player.Session;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Realtime, 1);
    EXPECT_EQ(s->InfiniteBuffer, 1) << "a live input is read as it comes";
  }
  TUdpSender sender;
  TZIVadaru player;
  test::TPlayerEvents events{player};
  int plays = 0;
};

TEST_F(LiveInputTest, AFileOpenedPausedAfterALiveInputReadsAheadOnlyASecondOrSo) {
  OpenLive();
  player.Stop(true);
  EXPECT_EQ(player.InfiniteBuffer, -1) << "the host's setting is left as it was";
  ASSERT_TRUE(player.Open(test::SineFile("wav", "-c:a pcm_s16le", 30.0), 0, true)) << player.LastErrorMessage();
  ASSERT_TRUE(events.WaitForState(psPause));
  test::WaitUntil([] { return false; }, 1500);
  TPlaySession *s = player.Session;
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->InfiniteBuffer, 0);
  EXPECT_LT(QueuedAudioSeconds(*s), 3.0);
}

TEST_F(LiveInputTest, APausedLiveInputKeepsOnlyTheNewestMomentsAndResumesLive) {
  OpenLive();
  player.TogglePause();
  ASSERT_TRUE(player.Paused());
  TPlaySession *s = player.Session;
  ASSERT_NE(s, nullptr);
  double most = 0;
  for (int i = 0; i < 8; ++i) {
    test::WaitUntil([] { return false; }, 500);
    most = std::max(most, QueuedAudioSeconds(*s));
  }
  EXPECT_LT(most, 1.5) << "the queue grew while paused";
  EXPECT_GT(QueuedAudioSeconds(*s), 0.3) << "the newest moments are kept";
  player.TogglePause();
  int64_t resumed = player.Position;
  ASSERT_TRUE(test::WaitUntil([&] { return player.Position > resumed + 500000; }));
  EXPECT_LT(QueuedAudioSeconds(*s), 1.5);
}

} // namespace
} // namespace ziv
