// Seeks as a host sees them: a waited seek returns with the new position's picture already
// queued (its sound, without pictures), the newest of two quick seeks wins, and an input that
// cannot seek says so once and stays at its end.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "player/FFPlay.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PlayerEvents.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VideoTestSupport.h"

namespace ziv {
namespace {

constexpr double FrameSeconds = 0.04; // the clips run at 25 pictures a second

// Every picture a key frame, so a seek lands on the picture it asks for.
std::string SeekClip() {
  return test::MediaFile("seek-intra.mkv",
                         "-f lavfi -i testsrc=size=160x120:rate=25:duration=10 "
                         "-f lavfi -i sine=frequency=500:duration=10 -c:v mjpeg -c:a aac -shortest");
}

// How far the queued picture nearest to `target` of the current serial is from it; a large
// figure when none of that serial is in the queue.
double NearestQueuedPicture(TPlaySession &s, double target) {
  int serial = s.VideoPackets.Serial;
  double nearest = 1e9;
  for (TFrameSlot &slot : s.PictureFrames.Slots) {
    std::lock_guard guard(slot.SlotLock);
    if (slot.Serial == serial && !std::isnan(slot.Pts)) nearest = std::min(nearest, std::fabs(slot.Pts - target));
  }
  return nearest;
}

class SeekTest : public test::TVideoScreenTest {
protected:
  void SetUp() override {
    test::PreparePlayback();
    TVideoScreenTest::SetUp();
    host = std::make_unique<test::THostWindow>(320, 240);
    front = std::make_unique<TZIVadaru>();
    front->SetAudioDriver("pulseaudio");
    events = std::make_unique<test::TPlayerEvents>(*front);
  }
  void TearDown() override {
    events.reset();
    front.reset();
    TVideoScreenTest::TearDown();
  }
  void OpenClip() {
    ASSERT_TRUE(front->Open(SeekClip(), host->Handle(), false)) << front->LastErrorMessage();
    ASSERT_TRUE(events->WaitForState(psPlay));
    ASSERT_TRUE(test::WaitUntil([&] { return front->Position > 300000; }));
  }
  std::unique_ptr<TZIVadaru> front;
  std::unique_ptr<test::TPlayerEvents> events;
};

TEST_F(SeekTest, AWaitedSeekReturnsWithThePictureOfTheNewPositionQueued) {
  OpenClip();
  const double targets[] = {6.0, 2.0, 8.4, 0.8, 5.2};
  for (int round = 0; round < 4; ++round)
    for (double target : targets) {
      SCOPED_TRACE("seek to " + std::to_string(target));
      front->SeekTo(0, true, int64_t(target * 1000000));
      TPlaySession *s = front->Session;
      ASSERT_NE(s, nullptr);
      EXPECT_LE(NearestQueuedPicture(*s, target), FrameSeconds + 1e-6);
      EXPECT_TRUE(front->SeekArrivedEvent.IsSet());
    }
  // While paused too; and the paused picture is the new one.
  front->TogglePause();
  front->SeekTo(0, true, 3000000);
  TPlaySession *s = front->Session;
  ASSERT_NE(s, nullptr);
  EXPECT_LE(NearestQueuedPicture(*s, 3.0), FrameSeconds + 1e-6);
  ASSERT_TRUE(test::WaitUntil([&] { return std::llabs(front->Position - 3000000) <= 40000; }))
      << front->Position;
}

TEST_F(SeekTest, TheNewestOfTwoQuickSeeksWins) {
  OpenClip();
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    front->SeekTo(0, false, 8000000);
    front->SeekTo(0, true, 2000000);
    TPlaySession *s = front->Session;
    ASSERT_NE(s, nullptr);
    EXPECT_LE(NearestQueuedPicture(*s, 2.0), FrameSeconds + 1e-6);
    test::WaitUntil([] { return false; }, 300);
    EXPECT_GE(front->Position, 1900000);
    EXPECT_LT(front->Position, 4000000);
  }
}

// A waited seek on an audio input returns once sound of the new position is decoded.
TEST(SeekAudioTest, TheNewestOfTwoQuickSeeksWinsWithoutPicturesToo) {
  test::PreparePlayback();
  TZIVadaru player;
  test::TPlayerEvents events{player};
  player.DisableDisplay = true;
  player.SetAudioDriver("pulseaudio");
  ASSERT_TRUE(player.Open(test::SineFile("wav", "-c:a pcm_s16le", 10.0), 0, false)) << player.LastErrorMessage();
  ASSERT_TRUE(test::WaitUntil([&] { return player.Position > 200000; }));
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    player.SeekTo(0, false, 8000000);
    player.SeekTo(0, true, 2000000);
    EXPECT_TRUE(player.SeekArrivedEvent.IsSet());
    test::WaitUntil([] { return false; }, 300);
    EXPECT_GE(player.Position, 1900000);
    EXPECT_LT(player.Position, 4000000);
  }
}

// A named pipe cannot seek: the restart at the end fails once, says so once, and the
// playback stays at its end instead of ending and restarting without pause.
TEST(SeekFailureTest, AnInputThatCannotSeekSaysSoOnceAndStaysAtItsEnd) {
  test::PreparePlayback();
  std::string wav = test::SineFile("wav", "-c:a pcm_s16le", 1.0);
  std::string fifo = test::TempDir("seek-fifo") + "/input.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    std::ifstream in(wav, std::ios::binary);
    std::ofstream out(fifo, std::ios::binary);
    out << in.rdbuf();
  });
  test::TLogCapture log;
  TZIVadaru player;
  test::TPlayerEvents events{player};
  player.DisableDisplay = true;
  player.SetAudioDriver("pulseaudio");
  player.EndAction = eaRestart;
  ASSERT_TRUE(player.Open(fifo, 0, false)) << player.LastErrorMessage();
  ASSERT_TRUE(events.WaitForState(psEnd, 1, 10000));
  ASSERT_TRUE(log.WaitFor("error while seeking"));
  test::WaitUntil([] { return false; }, 1000);
  log.Sync();
  int errors = 0;
  for (const test::TCapturedLine &line : log.Lines())
    errors += line.Text.find("error while seeking") != std::string::npos;
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(events.Count(psEnd), 1);
  EXPECT_EQ(events.Count(psPlay), 1);
  EXPECT_EQ(player.PlayState, psEnd);
  player.Stop(true);
  writer.join();
}

} // namespace
} // namespace ziv
