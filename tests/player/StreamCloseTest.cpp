// What a session leaves behind when its open ends early: nothing. A session whose demux
// thread never ran is released completely by the stream close, and an open stopped right
// before the stream information is read frees its per-stream options (the sanitizer builds'
// leak checker watches both).
#include <gtest/gtest.h>

#include "player/engine/StreamComponents.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PlayerEvents.h"
#include "tests/support/PlayerTestSupport.h"

namespace ziv {
namespace {

TEST(StreamCloseTest, ASessionWithoutDemuxThreadIsReleasedCompletely) {
  test::StartDummySDL();
  test::TTestPlayer player;
  std::unique_ptr<TPlaySession> created;
  ASSERT_EQ(NewPlaySession(player, false, created), 0);
  TPlaySession &s = *created;
  ASSERT_EQ(s.ReadThread, nullptr);
  StreamClose(s);
  EXPECT_EQ(s.AbortRequest, 1);
  for (TPacketQueue *q : {&s.AudioPackets, &s.VideoPackets, &s.SubtitlePackets}) {
    EXPECT_EQ(q->Mutex, nullptr);
    EXPECT_EQ(q->Cond, nullptr);
    EXPECT_EQ(q->PacketList, nullptr);
  }
  for (TFrameQueue *f : {&s.PictureFrames, &s.AudioFrames, &s.SubtitleFrames}) {
    EXPECT_EQ(f->Mutex, nullptr);
    EXPECT_EQ(f->Slots[0].Frame, nullptr);
  }
  EXPECT_EQ(s.ReadWakeup, nullptr);
  StreamClose(s); // a second close finds nothing to do
}

TEST(StreamCloseTest, AnOpenStoppedBeforeTheStreamInformationFreesItsOptions) {
  test::PreparePlayback();
  test::TLogCapture log;
  TZIVadaru player;
  test::TPlayerEvents events{player};
  player.DisableDisplay = true;
  player.SetAudioDriver("pulseaudio");
  // Per-stream options to build, for every stream.
  ASSERT_TRUE(player.SetOption("threads", "1"));
  std::atomic<int> asked{0};
  player.OnBeforeFindStreamInfo = [&](TFFBaseComponent *, AVFormatContext *context) {
    EXPECT_NE(context, nullptr);
    asked += 1;
    player.Stop(false); // the open is under way: this cancels it
  };
  ASSERT_TRUE(player.Open(test::SineFile("wav", "-c:a pcm_s16le", 1.0), 0, false));
  ASSERT_TRUE(events.WaitForOpenFailed());
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(events.FileOpens, 0);
  log.Sync();
  EXPECT_FALSE(log.Contains("could not find codec parameters"));
  player.OnBeforeFindStreamInfo = nullptr;
}

} // namespace
} // namespace ziv
