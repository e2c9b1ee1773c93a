// A new session as the stream open makes it, and its release.
#include <cmath>

#include <gtest/gtest.h>

#include "player/engine/FFBasePlay.h"
#include "tests/support/PlayerTestSupport.h"

namespace ziv {
namespace {

// Checks what NewPlaySession puts into a session and which sessions a player will free. The first
// test gives the player a sync type, speed and pitch and finds them in the new session, whose
// queues, clocks and stream numbers are as they must be before any input is open. The second hands
// a session to the player with AdoptSession, publishes it, and has CloseSession release it.
class PlaySessionTest : public testing::Test {
protected:
  void SetUp() override { test::StartDummySDL(); }
  test::TTestPlayer player;
};

TEST_F(PlaySessionTest, StartsWithTheInitialValuesOfAnOpen) {
  player.SyncType = syncExternal;
  // 1.5 and the pitch 0.75 have exact binary forms, so they can be compared with plain equality
  // below.
  player.PlaybackSpeed = 1.5;
  player.AudioPitch = 0.75f;
  for (bool paused : {false, true}) {
    std::unique_ptr<TPlaySession> s;
    ASSERT_EQ(NewPlaySession(player, paused, s), 0);
    EXPECT_EQ(s->Owner, &player);
    for (int index : {s->AudioStream.load(), s->VideoStream.load(), s->SubtitleStream.load(),
                      s->LastAudioStream.load(), s->LastVideoStream.load(),
                      s->LastSubtitleStream.load()})
      EXPECT_EQ(index, -1);
    EXPECT_EQ(s->Paused, paused ? 1 : 0);
    EXPECT_EQ(s->StartPaused, paused ? 1 : 0);
    EXPECT_EQ(s->PictureFrames.MaxSize, 3);
    EXPECT_EQ(s->PictureFrames.KeepLast, 1);
    EXPECT_EQ(s->SubtitleFrames.MaxSize, 16);
    EXPECT_EQ(s->SubtitleFrames.KeepLast, 0);
    EXPECT_EQ(s->AudioFrames.MaxSize, 9);
    EXPECT_EQ(s->AudioFrames.KeepLast, 1);
    EXPECT_EQ(s->AudioFrames.PacketQueue, &s->AudioPackets);
    for (TPacketQueue *q : {&s->AudioPackets, &s->VideoPackets, &s->SubtitlePackets})
      EXPECT_EQ(q->AbortRequest, 1) << "queues start aborted until their decoder starts";
    EXPECT_NE(s->ReadWakeup, nullptr);
    for (TClock *c : {&s->AudioSyncClock, &s->VideoSyncClock, &s->ExternalSyncClock}) {
      // A clock that was never set reads NaN, which equals nothing, not even itself, so it needs
      // isnan.
      EXPECT_TRUE(std::isnan(GetClock(*c)));
      EXPECT_EQ(c->Speed, 1.5);
    }
    // Bound by address, so the clock sees later changes of its queue's serial; the external clock
    // has no queue and points at its own.
    EXPECT_EQ(s->VideoSyncClock.QueueSerial, &s->VideoPackets.Serial);
    EXPECT_EQ(s->ExternalSyncClock.QueueSerial, &s->ExternalSyncClock.Serial);
    EXPECT_EQ(s->AudioClockSerial, -1);
    EXPECT_EQ(s->WantedSyncType, syncExternal);
    EXPECT_EQ(s->PitchWanted, 0.75f);
    // Everything else starts zero.
    EXPECT_EQ(s->AbortRequest, 0);
    EXPECT_EQ(s->MasterSyncTypeValid, 0);
    EXPECT_EQ(s->FormatContext, nullptr);
    EXPECT_EQ(s->VideoDecoder.Thread, nullptr);
    // The last element stands for the whole array: zeroing that stopped short would show here.
    EXPECT_EQ(s->SampleArray[SampleArraySize - 1], 0);
    EXPECT_EQ(s->FileNameForLibrary[0], '\0');
  }
}

TEST_F(PlaySessionTest, TheOwnerFreesOnlyTheSessionItOwns) {
  std::unique_ptr<TPlaySession> created;
  ASSERT_EQ(NewPlaySession(player, false, created), 0);
  TPlaySession *session = player.AdoptSession(std::move(created));
  EXPECT_EQ(player.IoSession, session);
  EXPECT_EQ(player.Session, nullptr) << "published only once its input is open";
  // Lives on the stack, so FreeSession must not delete it.
  TPlaySession stranger;
  player.FreeSession(&stranger); // not the player's: left alone
  EXPECT_EQ(player.IoSession, session);
  // Done by hand here, so that CloseSession has both pointers to clear.
  player.Session = session;
  player.CloseSession();
  EXPECT_EQ(player.Session, nullptr);
  EXPECT_EQ(player.IoSession, nullptr);
  EXPECT_EQ(player.PlayState, psStop);
  // The pointer dangles by now, so FreeSession may compare it but must not follow it.
  player.FreeSession(session); // already gone: nothing happens
}

} // namespace
} // namespace ziv
