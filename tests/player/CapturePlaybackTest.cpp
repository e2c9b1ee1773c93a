// The capture input played through the player: the test tone opens, plays, never ends and
// stops on request.
#include <gtest/gtest.h>

#include "capture/CaptureDevices.h"
#include "capture/CaptureInput.h"
#include "options/FFmpegOpt.h"
#include "tests/support/PlayerEvents.h"
#include "tests/support/PlayerTestSupport.h"

namespace ziv {
namespace {

TEST(CapturePlaybackTest, TheTestTonePlaysThroughTheCaptureInput) {
  test::PreparePlayback();
  RegisterOwnInputFormat(CaptureInputFormat());
  SetTestSourcesEnabled(true);
  TZIVadaru player;
  test::TPlayerEvents events{player};
  player.DisableDisplay = true;
  player.SetAudioDriver("pulseaudio");
  player.SyncType = syncExternal;
  player.AudioHook = true;
  events.CollectSamples = true;
  player.SetInputFormat("capture");
  EXPECT_TRUE(player.InputFormatIsOwn);
  ASSERT_TRUE(player.Open(std::string("audio=") + TestToneName, 0, false)) << player.LastErrorMessage();
  ASSERT_TRUE(events.WaitForState(psPlay)) << player.LastErrorMessage();
  EXPECT_EQ(events.Duration, -1) << "a device has no duration";
  ASSERT_TRUE(test::WaitUntil([&] { return events.Samples().size() > 48000; }, 10000));
  {
    TPlaySession *session = player.Session;
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->IsCaptureDevice, 1);
    EXPECT_EQ(session->FormatContext->av_class, OwnFormatClass());
    // Its timestamps come from the wall clock, and so does the clock it plays by: set off by
    // five seconds, it is back with the wall clock at once.
    TClock &clock = session->ExternalSyncClock;
    SetClock(clock, double(av_gettime()) / 1000000.0 - 5.0, clock.Serial);
    EXPECT_TRUE(test::WaitUntil(
        [&] { return std::fabs(GetClock(clock) - double(av_gettime()) / 1000000.0) < 0.25; }, 3000));
  }
  std::vector<int16_t> samples = events.Samples();
  int channels = events.HookChannels;
  ASSERT_GT(channels, 0);
  std::vector<int16_t> first; // the first channel
  for (size_t i = 0; i < samples.size(); i += size_t(channels)) first.push_back(samples[i]);
  EXPECT_NEAR(test::Frequency(first, first.size() / 4, first.size(), events.HookRate), 440.0, 5.0);
  EXPECT_GT(test::Rms(first, first.size() / 4, first.size()), 1000.0);
  EXPECT_EQ(events.Count(psEnd), 0);
  player.Stop(true);
  ASSERT_TRUE(events.WaitForState(psStop));
  UnregisterOwnInputFormat(CaptureInputFormat());
}

} // namespace
} // namespace ziv
