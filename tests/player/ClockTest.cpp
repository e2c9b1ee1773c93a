// Clocks, the master clock choice and the external clock's speed control.
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "player/engine/PlaySession.h"
#include "tests/support/PlayerTestSupport.h"

namespace ziv {
namespace {

// The clock is given the address of queueSerial, so a test imitates a flushed queue by just
// assigning a new number. It starts at 1, which makes clocks set with serial 1 current.
class ClockTest : public testing::Test {
protected:
  void SetUp() override {
    test::StartDummySDL();
    InitClock(clock, &queueSerial);
  }
  std::atomic<int> queueSerial{1};
  TClock clock;
};

TEST_F(ClockTest, NeverSetReadsNaN) {
  EXPECT_TRUE(std::isnan(GetClock(clock)));
  EXPECT_EQ(clock.Serial, -1);
}

// A paused clock returns the stored value without adding elapsed time. The comparison is exact, so
// the 20 ms sleep would show any advance.
TEST_F(ClockTest, PausedReadsTheSameValueOnEveryCall) {
  SetClock(clock, 5.0, 1);
  clock.Paused = 1;
  double first = GetClock(clock);
  av_usleep(20000);
  EXPECT_EQ(GetClock(clock), first);
  EXPECT_EQ(first, 5.0);
}

// At speed 2.0 the clock set to 10 a second ago reads 12, at 0.5 it reads 10.5.
TEST_F(ClockTest, SpeedScalesTheAdvanceOfSystemTime) {
  const double speeds[] = {1.0, 2.0, 0.5};
  for (double speed : speeds) {
    clock.Speed = speed;
    // Set one second of system time ago: the clock has advanced `speed` seconds since.
    SetClockAt(clock, 10.0, 1, ClockNow() - 1.0);
    EXPECT_NEAR(GetClock(clock), 10.0 + speed, 0.05) << speed;
  }
}

// The clock reads 3 + 1 = 4 before the change. If the new speed were also applied to the second
// already gone, it would jump to 3 + 2 = 5.
TEST_F(ClockTest, SetClockSpeedKeepsTheValueContinuous) {
  SetClockAt(clock, 3.0, 1, ClockNow() - 1.0);
  double before = GetClock(clock);
  SetClockSpeed(clock, 2.0);
  EXPECT_NEAR(GetClock(clock), before, 0.05);
  EXPECT_EQ(clock.Speed, 2.0);
}

TEST_F(ClockTest, AClockOfAnOldSerialReadsNaNUnlessTheReaderIgnoresSerials) {
  SetClock(clock, 7.0, 1);
  EXPECT_NEAR(GetClock(clock), 7.0, 0.05);
  queueSerial = 2; // the queue was flushed by a seek
  EXPECT_TRUE(std::isnan(GetClock(clock)));
  EXPECT_NEAR(GetClock(clock, false), 7.0, 0.05);
  EXPECT_TRUE(clock.CheckSerial) << "reading without the check leaves the clock as it was";
}

// At 25 the clock is left at 20, so the last difference is measured from there: 40 - 20 = 20,
// above the limit of 10.
TEST_F(ClockTest, SyncToSlaveFollowsOnlyBigDifferences) {
  TClock slave;
  InitClock(slave, &queueSerial);
  SyncClockToSlave(clock, slave);
  EXPECT_TRUE(std::isnan(GetClock(clock))) << "a slave without a value changes nothing";
  SetClock(slave, 20.0, 1);
  SyncClockToSlave(clock, slave);
  EXPECT_NEAR(GetClock(clock), 20.0, 0.05) << "from NaN";
  SetClock(slave, 25.0, 1);
  SyncClockToSlave(clock, slave);
  EXPECT_NEAR(GetClock(clock), 20.0, 0.05) << "5 seconds apart: kept";
  SetClock(slave, 40.0, 1);
  SyncClockToSlave(clock, slave);
  EXPECT_NEAR(GetClock(clock), 40.0, 0.05) << "more than 10 seconds apart: followed";
}

// Builds a session without opening a file; the tests set its fields by hand. The session is
// declared after the player and therefore destroyed before it.
class SessionClockTest : public testing::Test {
protected:
  void SetUp() override {
    test::StartDummySDL();
    ASSERT_EQ(NewPlaySession(player, false, session), 0);
  }
  test::TTestPlayer player;
  std::unique_ptr<TPlaySession> session;
  AVStream stream{}; // stands for an open stream; only its presence is looked at
};

// A wanted stream that is missing gives way to the other one, and with neither open the external
// clock leads. The unknown value 7 also ends at the external clock.
TEST_F(SessionClockTest, MasterClockFallsBackToWhatIsOpen) {
  const struct {
    int Wanted;
    bool Video, Audio;
    int Master;
  } cases[] = {
      {syncVideo, true, true, syncVideo},      {syncVideo, false, true, syncAudio},
      {syncVideo, false, false, syncExternal}, {syncAudio, true, true, syncAudio},
      {syncAudio, true, false, syncVideo},     {syncAudio, false, false, syncExternal},
      {syncExternal, true, true, syncExternal}, {7, true, true, syncExternal},
  };
  session->OpenStatus = 1;
  for (const auto &c : cases) {
    // With OpenStatus 1 the first answer is kept, so it has to be invalidated before each case.
    session->MasterSyncTypeValid = 0;
    session->WantedSyncType = c.Wanted;
    session->VideoSt = c.Video ? &stream : nullptr;
    session->AudioSt = c.Audio ? &stream : nullptr;
    EXPECT_EQ(GetMasterSyncType(*session), c.Master)
        << "wanted " << c.Wanted << " video " << c.Video << " audio " << c.Audio;
  }
}

TEST_F(SessionClockTest, MasterClockIsReadFromTheChosenClock) {
  session->OpenStatus = 1;
  session->AudioSt = &stream;
  session->WantedSyncType = syncAudio;
  // Each clock is set with the serial of its own queue, otherwise it would count as outdated and
  // read NaN. The values lie far apart, so reading the wrong clock fails.
  SetClock(session->AudioSyncClock, 1.5, session->AudioPackets.Serial);
  SetClock(session->VideoSyncClock, 9.0, session->VideoPackets.Serial);
  EXPECT_NEAR(GetMasterClock(*session), 1.5, 0.05);
}

TEST_F(SessionClockTest, MasterChoiceIsKeptOnlyOnceTheOpenHasSettledTheStreams) {
  // The audio stream opens first, and its threads may ask before the video stream is open.
  session->WantedSyncType = syncVideo;
  session->AudioSt = &stream;
  EXPECT_EQ(GetMasterSyncType(*session), syncAudio);
  session->VideoSt = &stream;
  EXPECT_EQ(GetMasterSyncType(*session), syncVideo);
  // Until here each call chose anew, which let the answer move from audio to video. From now on
  // the choice is stored; without that, clearing VideoSt would switch back to audio.
  session->OpenStatus = 1;
  EXPECT_EQ(GetMasterSyncType(*session), syncVideo);
  session->VideoSt = nullptr; // closing: the kept choice stands
  EXPECT_EQ(GetMasterSyncType(*session), syncVideo);
}

TEST_F(SessionClockTest, ExternalClockSpeedFollowsTheQueuesWithinItsBounds) {
  session->VideoStream = 0;
  session->AudioStream = 1;
  TClock &ext = session->ExternalSyncClock;
  // A clock that was never set reads NaN, so it needs a value for the last check of this test to
  // mean anything.
  SetClock(ext, 0.0, ext.Serial);
  ASSERT_EQ(ext.Speed, 1.0);
  // Only the packet counts are set, no packets are queued; each step is one call of the speed
  // control.
  auto run = [&](int video, int audio, int steps) {
    session->VideoPackets.PacketCount = video;
    session->AudioPackets.PacketCount = audio;
    for (int i = 0; i < steps; ++i) CheckExternalClockSpeed(*session);
  };
  // One short queue is enough to slow the clock down, even with 50 packets in the other.
  run(1, 50, 500); // starving
  EXPECT_NEAR(ext.Speed, ExternalClockSpeedMin, 1e-9);
  run(50, 50, 500); // plenty
  EXPECT_NEAR(ext.Speed, ExternalClockSpeedMax, 1e-9);
  run(5, 5, 500); // in between: back to normal speed
  // The wider tolerance leaves room for the speed settling slightly off 1.0.
  EXPECT_NEAR(ext.Speed, 1.0, 0.0015);

  // The fixed seed makes a failing run repeatable.
  std::mt19937 random(5);
  std::uniform_int_distribution<int> fill(0, 15);
  // Both start beyond the normal speed of 1.0 on the wrong side, so the first reading replaces
  // them.
  double lowest = 2, highest = 0;
  for (int i = 0; i < 100000; ++i) {
    run(fill(random), fill(random), 1);
    lowest = std::min(lowest, ext.Speed.load());
    highest = std::max(highest, ext.Speed.load());
  }
  EXPECT_GE(lowest, ExternalClockSpeedMin - 1e-9);
  EXPECT_LE(highest, ExternalClockSpeedMax + 1e-9);
  EXPECT_FALSE(std::isnan(GetClock(ext))) << "the clock keeps running through the changes";
}

} // namespace
} // namespace ziv
