// The picture schedule: picture durations and the target delay against the master clock, late
// pictures dropped on the audio and external clocks, live pictures dropped only when a newer
// one is due too,
// pictures without timestamps, the early drop of the video decoder thread, and the figures
// the player keeps about them.
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "player/engine/SeekProgress.h"
#include "player/video/VideoRefresh.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VideoTestSupport.h"

namespace ziv {
namespace {

class VideoRefreshTest : public testing::Test {
protected:
  void SetUp() override {
    test::StartDummySDL();
    player = std::make_unique<test::TVideoTestPlayer>();
    clip = test::LoadVideoClip(*player, test::QuarterClip("present-quarters.mkv"));
    s = clip.Session;
    ASSERT_NE(s, nullptr);
    // Nothing is drawn: these tests are about the schedule.
    player->DisableDisplay = true;
  }
  void TearDown() override { player.reset(); }

  // Queues the picture with its timestamp, as the video decoder thread does.
  void Queue(double pts) {
    static std::vector<TAVFramePtr> decoded =
        test::DecodeVideo(test::QuarterClip("present-quarters.mkv"), 1);
    ASSERT_EQ(decoded.size(), 1u);
    TAVFramePtr copy(av_frame_clone(decoded[0].get()));
    ASSERT_EQ(player->Output.QueuePicture(*s, copy.get(), s->VideoPackets.Serial, -1, 0.04, pts), 0);
  }
  void Refresh() {
    double remaining = RefreshPeriod;
    player->Output.VideoRefresh(*s, remaining);
  }
  // Stops a clock where it is, so that differences of clocks are exact.
  static void Hold(TClock &c, double pts, int serial) {
    SetClock(c, pts, serial);
    c.Paused = 1;
  }
  double ShownPts() { return FrameQueuePeekLast(s->PictureFrames)->Pts; }

  std::unique_ptr<test::TVideoTestPlayer> player;
  test::TVideoClip clip;
  TPlaySession *s = nullptr;
};

TEST_F(VideoRefreshTest, PictureDurationPrefersTimestampsItCanBelieve) {
  s->MaxFrameDuration = 10.0;
  TFrameSlot a, b;
  a.Duration = 0.04;
  const struct {
    double APts, BPts;
    int ASerial, BSerial;
    double Expected;
  } cases[] = {
      {1.0, 1.02, 1, 1, 0.02},     // from the timestamps
      {1.0, 1.0, 1, 1, 0.04},      // not positive: a's own
      {1.0, 0.5, 1, 1, 0.04},      // backwards: a's own
      {1.0, NAN, 1, 1, 0.04},      // no timestamp: a's own
      {1.0, 12.0, 1, 1, 0.04},     // longer than believable: a's own
      {1.0, 1.02, 1, 2, 0.0},      // across a serial change
  };
  for (const auto &c : cases) {
    a.Pts = c.APts;
    b.Pts = c.BPts;
    a.Serial = c.ASerial;
    b.Serial = c.BSerial;
    EXPECT_NEAR(PictureDuration(*s, a, b), c.Expected, 1e-9) << c.APts << " -> " << c.BPts;
  }
}

TEST_F(VideoRefreshTest, TargetDelayFollowsTheMasterClock) {
  s->MaxFrameDuration = 10.0;
  s->ExternalSyncClock.Speed = 1.0;
  const struct {
    const char *What;
    int Master;
    double Video, MasterPts, Speed, Delay, Expected;
  } cases[] = {
      {"video master: unchanged", syncVideo, 5.0, 0.0, 1.0, 0.04, 0.04},
      {"in step", syncExternal, 1.0, 1.0, 1.0, 0.04, 0.04},
      {"behind: shortened", syncExternal, 1.0, 1.15, 1.0, 0.2, 0.05},
      {"far behind: no wait", syncExternal, 1.0, 2.0, 1.0, 0.04, 0.0},
      {"ahead: doubled", syncExternal, 1.2, 1.0, 1.0, 0.04, 0.08},
      {"ahead, long picture: plus the difference", syncExternal, 1.2, 1.0, 1.0, 0.2, 0.4},
      {"ahead of a slowed external clock: divided by its speed", syncExternal, 1.2, 1.0, 0.95,
       0.04, 0.04 / 0.95},
      {"ahead of the audio clock: doubled", syncAudio, 1.2, 1.0, 0.95, 0.04, 0.08},
      {"beyond believable: unchanged", syncExternal, 1.0, 20.0, 1.0, 0.04, 0.04},
  };
  for (const auto &c : cases) {
    s->MasterSyncType = c.Master;
    s->MasterSyncTypeValid = 1;
    Hold(s->VideoSyncClock, c.Video, s->VideoPackets.Serial);
    TClock &master = c.Master == syncAudio ? s->AudioSyncClock : s->ExternalSyncClock;
    Hold(master, c.MasterPts, c.Master == syncAudio ? s->AudioPackets.Serial.load()
                                                     : s->ExternalSyncClock.Serial.load());
    s->ExternalSyncClock.Speed = c.Speed;
    EXPECT_NEAR(TargetDelay(*s, c.Delay), c.Expected, 1e-9) << c.What;
  }
}

TEST_F(VideoRefreshTest, LatePicturesAreDroppedOnTheAudioAndExternalClocks) {
  const struct {
    const char *What;
    int Master;
    bool Capture;
    int Dropped;
    double ShownAfter; // the picture on screen after the late step
  } cases[] = {
      {"external clock", syncExternal, false, 1, 0.08},
      {"audio clock", syncAudio, false, 1, 0.08},
      // Its times are no wall-clock times: nothing says a newer picture is due.
      {"capture input on the external clock", syncExternal, true, 0, 0.04},
      {"video clock", syncVideo, false, 0, 0.04},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    SetUp(); // a fresh session for each case
    PacketQueueStart(s->VideoPackets);
    s->WantedSyncType = c.Master;
    s->IsCaptureDevice = c.Capture;
    if (c.Master == syncAudio) s->AudioSt = s->VideoSt.load();
    // The master runs far ahead of the pictures.
    Hold(s->ExternalSyncClock, 5.0, s->ExternalSyncClock.Serial);
    Hold(s->AudioSyncClock, 5.0, s->AudioPackets.Serial);
    for (double pts : {0.0, 0.04, 0.08}) Queue(pts);
    Refresh();
    EXPECT_DOUBLE_EQ(ShownPts(), 0.0) << "the first picture is shown at once";
    // The next picture's time has long passed.
    s->ScheduleTime = ClockNow() - 1.0;
    Refresh();
    EXPECT_EQ(s->FrameDropsLate, c.Dropped);
    EXPECT_EQ(player->Output.Stats.Snapshot().FramesDroppedLate, c.Dropped);
    EXPECT_DOUBLE_EQ(ShownPts(), c.ShownAfter);
  }
}

TEST_F(VideoRefreshTest, CapturePicturesAreDueAtTheirCaptureTime) {
  s->MaxFrameDuration = 10.0;
  const struct {
    const char *What;
    double Pts; // from the wall clock's now
    double Wait;
  } cases[] = {
      {"ahead", 0.2, 0.2},
      {"captured a while ago", -0.5, 0.0},
      {"no timestamp", NAN, 0.0},
      {"not on the wall clock", 3600.0, 0.0},
  };
  for (const auto &c : cases) EXPECT_NEAR(LiveWait(*s, 1000.0 + c.Pts, 1000.0), c.Wait, 1e-9) << c.What;

  // The schedule's own idea of the next picture's time does not hold a due live picture back,
  // nor does it let one that is not due through.
  PacketQueueStart(s->VideoPackets);
  s->WantedSyncType = syncExternal;
  s->IsCaptureDevice = true;
  double wall = double(av_gettime()) / 1000000.0;
  for (double pts : {wall - 0.1, wall + 0.3}) Queue(pts);
  Refresh();
  EXPECT_DOUBLE_EQ(ShownPts(), wall - 0.1);
  s->ScheduleTime = ClockNow() + 1.0;
  double remaining = RefreshPeriod;
  player->Output.VideoRefresh(*s, remaining);
  EXPECT_DOUBLE_EQ(ShownPts(), wall - 0.1) << "the next one is captured later";
  EXPECT_GT(remaining, 0.0);
  EXPECT_EQ(s->FrameDropsLate, 0);
}

// After a stall the pictures captured meanwhile wait in the queue. Shown one per step, they
// would keep the stall's lag until drained; the newest due one is shown and the stale ones
// are counted as late drops. A picture whose successor is not due yet is never dropped.
TEST_F(VideoRefreshTest, AfterAStallTheNewestDueLivePictureIsShown) {
  PacketQueueStart(s->VideoPackets);
  s->WantedSyncType = syncExternal;
  s->IsCaptureDevice = true;
  s->MaxFrameDuration = 10.0;
  double wall = double(av_gettime()) / 1000000.0;
  // The picture queue holds three.
  for (double pts : {wall - 0.3, wall - 0.2, wall + 0.5}) Queue(pts);
  Refresh();
  EXPECT_DOUBLE_EQ(ShownPts(), wall - 0.2);
  EXPECT_EQ(s->FrameDropsLate, 1);
  EXPECT_EQ(player->Output.Stats.Snapshot().FramesDroppedLate, 1);
  Refresh();
  EXPECT_DOUBLE_EQ(ShownPts(), wall - 0.2) << "the last one is not due yet";

  // With frame dropping switched off every picture is shown, stale or not.
  SetUp();
  PacketQueueStart(s->VideoPackets);
  s->WantedSyncType = syncExternal;
  s->IsCaptureDevice = true;
  s->MaxFrameDuration = 10.0;
  player->FrameDrop = 0;
  wall = double(av_gettime()) / 1000000.0;
  for (double pts : {wall - 0.3, wall - 0.2}) Queue(pts);
  Refresh();
  EXPECT_DOUBLE_EQ(ShownPts(), wall - 0.3);
  EXPECT_EQ(s->FrameDropsLate, 0);
}

TEST_F(VideoRefreshTest, APictureWithoutTimestampDoesNotMoveTheVideoClock) {
  PacketQueueStart(s->VideoPackets);
  Queue(0.0);
  Queue(NAN);
  Refresh();
  EXPECT_DOUBLE_EQ(s->VideoSyncClock.Pts, 0.0);
  s->ScheduleTime = ClockNow() - 1.0;
  Refresh();
  EXPECT_TRUE(std::isnan(ShownPts())) << "shown";
  EXPECT_DOUBLE_EQ(s->VideoSyncClock.Pts, 0.0) << "the clock stays";
}

TEST_F(VideoRefreshTest, TooLatePicturesAreDroppedBeforeFiltering) {
  s->WantedSyncType = syncExternal;
  Hold(s->ExternalSyncClock, 5.0, s->ExternalSyncClock.Serial);
  // The video clock follows the queue the decoder reads, from before the decoder's first
  // packet: a picture decoded before would be kept, and with nobody to show them the fourth
  // kept would stop the decoder for good.
  test::StartVideoClip(*player, clip, [&] { Hold(s->VideoSyncClock, 0.0, s->VideoPackets.Serial); });
  ASSERT_TRUE(test::WaitUntil([&] { return s->VideoDecoder.Finished != 0; }));
  EXPECT_GE(s->FrameDropsEarly, 5) << "while packets were waiting behind them";
  EXPECT_EQ(player->Output.Stats.Snapshot().FramesDroppedEarly, s->FrameDropsEarly);
  EXPECT_EQ(s->FrameDropsLate, 0);
}

// The shown picture's timestamp, read under its slot's lock (the decoder thread fills slots).
double ShownPtsLocked(TPlaySession &s) {
  TFrameSlot *shown = FrameQueuePeekLast(s.PictureFrames);
  std::lock_guard guard(shown->SlotLock);
  return shown->Pts;
}

TEST_F(VideoRefreshTest, OpeningPausedShowsTheFirstPictureAndStays) {
  clip = test::LoadVideoClip(*player, test::QuarterClip("present-quarters.mkv"), true);
  s = clip.Session;
  test::StartVideoClip(*player, clip);
  ASSERT_TRUE(TPlayThread::Launch(*player));
  ASSERT_TRUE(test::WaitUntil([&] { return s->PictureFrames.HeadShown == 1; }));
  // The decoder reports the paused start right after it queued the picture, which the play
  // thread may show first.
  test::WaitUntil([&] { return player->PlayState == psPause; });
  EXPECT_EQ(player->PlayState, psPause);
  EXPECT_EQ(s->StartPaused, 0);
  // Paused: nothing moves on, whatever time passes.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_DOUBLE_EQ(ShownPtsLocked(*s), 0.0);
}

TEST_F(VideoRefreshTest, SeekingWhilePausedShowsThePictureAtTheNewPositionThenStays) {
  clip = test::LoadVideoClip(*player, test::QuarterClip("present-quarters.mkv"), true);
  s = clip.Session;
  test::StartVideoClip(*player, clip);
  ASSERT_TRUE(TPlayThread::Launch(*player));
  ASSERT_TRUE(test::WaitUntil([&] { return s->PictureFrames.HeadShown == 1; }));
  // What a seek while paused does on the demux thread: the old pictures become stale, the
  // packets from the new position follow under a new serial.
  RequestSeek(*player, *s, 0, 0, 200000);
  TSeekRequest request = TakeSeekRequest(*s);
  PacketQueueFlush(s->VideoPackets);
  SeekCarriedOut(*player, *s, request, true);
  EXPECT_FALSE(player->SeekArrivedEvent.IsSet());
  for (size_t i = 5; i < clip.Packets.size(); ++i) {
    TAVPacketPtr copy = test::ClonePacket(clip.Packets[i].get());
    ASSERT_EQ(PacketQueuePut(s->VideoPackets, copy.get()), 0);
  }
  ASSERT_TRUE(test::WaitUntil([&] { return std::fabs(ShownPtsLocked(*s) - 0.2) < 1e-9; }));
  EXPECT_EQ(s->SeekWhilePaused, 0);
  EXPECT_EQ(s->SeekFlushed, 0);
  EXPECT_TRUE(player->SeekArrivedEvent.IsSet());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_NEAR(ShownPtsLocked(*s), 0.2, 1e-9) << "still paused";
}

TEST(PlayerStatsTest, CountsAndLatencyFigures) {
  TPlayerStats stats;
  EXPECT_EQ(stats.Snapshot().OpenToFirstPicture, -1);
  stats.MarkOpen(1000);
  stats.PictureShown(251000);
  stats.PictureShown(300000);
  stats.DroppedEarly();
  stats.DroppedLate();
  stats.DroppedLate();
  stats.AddUploadTime(100);
  stats.AddUploadTime(300);
  stats.AddPresentTime(50);
  // More samples than kept: only the last LatencyWindow count.
  for (int i = 1; i <= TPlayerStats::LatencyWindow + 100; ++i) stats.AddLatency(i * 1000);
  TPlayerStatsSnapshot snap = stats.Snapshot();
  EXPECT_EQ(snap.FramesShown, 2);
  EXPECT_EQ(snap.FramesDroppedEarly, 1);
  EXPECT_EQ(snap.FramesDroppedLate, 2);
  EXPECT_EQ(snap.OpenToFirstPicture, 250000);
  EXPECT_EQ(snap.MeanUploadTime, 200);
  EXPECT_EQ(snap.MeanPresentTime, 50);
  EXPECT_EQ(snap.LatencySamples, TPlayerStats::LatencyWindow);
  // Samples 101..356 ms are kept.
  EXPECT_EQ(snap.LatencyMedian, 228000);
  EXPECT_EQ(snap.LatencyP95, 344000);
  EXPECT_EQ(snap.LatencyMax, 356000);
  stats.Reset();
  EXPECT_EQ(stats.Snapshot().FramesShown, 0);
  EXPECT_EQ(stats.Snapshot().LatencySamples, 0);
  EXPECT_EQ(stats.Snapshot().LatencyMedian, -1);
}

// A live display shows the median of the last second only, not of the whole kept window.
TEST(PlayerStatsTest, RecentLatencyMedianCountsOnlyTheRecentSamples) {
  TPlayerStats stats;
  EXPECT_EQ(stats.RecentLatencyMedian(1000000), -1);
  for (int i = 0; i < 50; ++i) stats.AddLatency(100000);
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(test::WaitUntil([&] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(1200); }));
  EXPECT_EQ(stats.RecentLatencyMedian(1000000), -1);
  for (int ms : {3, 1, 2}) stats.AddLatency(ms * 1000);
  EXPECT_EQ(stats.RecentLatencyMedian(1000000), 2000);
  EXPECT_EQ(stats.Snapshot().LatencyMedian, 100000) << "the kept window";
}

} // namespace
} // namespace ziv
