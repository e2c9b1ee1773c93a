// The video decoder thread: the filter graph rebuilt when the picture format changes, a graph
// that cannot be built, the paused start, pictures without timestamps and the quiet end of the
// thread when its session closes.
#include <cmath>
#include <mutex>

#include <gtest/gtest.h>

#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VideoTestSupport.h"

namespace ziv {
namespace {

// Each test loads a clip into a session, sets its hooks and switches while nothing is decoding
// yet, and then has StartVideoClip set the decoder thread to work. Results come from that thread,
// so the tests wait for a state, a log line or an event before they compare anything. Only the
// size change test launches the play thread, which takes pictures out of the queue; elsewhere
// queued pictures stay where they are.
class VideoDecoderTest : public testing::Test {
protected:
  void SetUp() override {
    test::StartDummySDL();
    player = std::make_unique<test::TVideoTestPlayer>();
  }
  // Does nothing when the test body has already reset the player, as the last test does.
  void TearDown() override { player.reset(); }
  std::unique_ptr<test::TVideoTestPlayer> player;
};

// 0.2 s at 25 pictures a second gives five pictures. Codec and pixel format are fixed, so two
// clips made here differ in size alone.
std::string JpegClip(const char *name, const char *size) {
  return test::MediaFile(name, std::string("-f lavfi -i testsrc=s=") + size +
                                   ":r=25:d=0.2 -c:v mjpeg -pix_fmt yuvj420p");
}

TEST_F(VideoDecoderTest, ASizeChangeRebuildsTheGraphAndSaysSo) {
  test::TVideoClip clip = test::LoadVideoClip(*player, JpegClip("decoder-large.avi", "320x240"));
  TPlaySession *s = clip.Session;
  // The smaller clip's pictures follow the larger one's in the same stream.
  for (TAVPacketPtr &pkt :
       test::OpenStream(JpegClip("decoder-small.avi", "160x120"), AVMEDIA_TYPE_VIDEO).ReadAll())
    clip.Packets.push_back(std::move(pkt));

  struct TBuilds {
    std::mutex Lock;
    std::vector<std::pair<int, int>> Sizes;
  };
  // Shared with the hook, because the player keeps the hook until TearDown, after the locals of
  // the test body are gone.
  auto builds = std::make_shared<TBuilds>();
  TVideoGraphBuilder plain = test::TestVideoGraph();
  player->Output.Hooks.BuildVideoGraph = [builds, plain](AVFilterGraph *g, TPlaySession &session,
                                                         AVFrame *frame) {
    {
      // Held for the record only, not while the graph is built.
      std::lock_guard guard(builds->Lock);
      builds->Sizes.emplace_back(frame->width, frame->height);
    }
    return plain(g, session, frame);
  };
  player->DisableDisplay = true;
  test::TLogCapture log;
  test::StartVideoClip(*player, clip);
  // Ten pictures are more than the queue holds. Without a thread taking them out, the decoder
  // would wait for room and never finish.
  ASSERT_TRUE(TPlayThread::Launch(*player));
  ASSERT_TRUE(test::WaitUntil([&] { return s->VideoDecoder.Finished != 0; }));
  char expected[256];
  // Both serials are the same: the second clip's packets follow in the same queue, with no flush
  // between them.
  std::snprintf(expected, sizeof expected, VideoFrameChangedText, 320, 240, "yuvj420p",
                s->VideoDecoder.PacketSerial.load(), 160, 120, "yuvj420p",
                s->VideoDecoder.PacketSerial.load());
  EXPECT_TRUE(log.WaitFor(expected));
  std::lock_guard guard(builds->Lock);
  // One build for the first picture and one at the change; the other eight pictures reuse the
  // graph they find.
  ASSERT_EQ(builds->Sizes.size(), 2u);
  EXPECT_EQ(builds->Sizes[0], std::make_pair(320, 240));
  EXPECT_EQ(builds->Sizes[1], std::make_pair(160, 120));
}

TEST_F(VideoDecoderTest, AGraphThatCannotBeBuiltClosesTheSessionAndReportsIt) {
  test::TVideoClip clip = test::LoadVideoClip(*player, test::QuarterClip("present-quarters.mkv"));
  TPlaySession *s = clip.Session;
  player->Output.Hooks.BuildVideoGraph = test::TestVideoGraph("nosuchfilter");
  struct TErrors {
    std::mutex Lock;
    std::vector<std::pair<TErrorType, std::string>> Seen;
  };
  auto errors = std::make_shared<TErrors>();
  player->Output.Hooks.DoError = [errors](TErrorType type, const std::string &text) {
    std::lock_guard guard(errors->Lock);
    errors->Seen.emplace_back(type, text);
  };
  test::TLogCapture log;
  test::StartVideoClip(*player, clip);
  ASSERT_TRUE(log.WaitFor(std::string(ConfigureVideoFiltersFailedText) + ": "));
  SDL_Event event{};
  ASSERT_TRUE(test::WaitUntil([&] { return player->EventQueue.Get(event); }));
  EXPECT_EQ(event.type, CloseRequestEventType);
  EXPECT_EQ(event.user.data1, s);
  // Nothing waits for the hook here: the check relies on the error being reported before the close
  // request is queued.
  std::lock_guard guard(errors->Lock);
  ASSERT_EQ(errors->Seen.size(), 1u);
  EXPECT_EQ(errors->Seen[0].first, errVideoFilters);
  EXPECT_TRUE(log.Contains(errors->Seen[0].second)) << "OnError gets the logged text";
  EXPECT_EQ(FrameQueueRemaining(s->PictureFrames), 0);
}

TEST_F(VideoDecoderTest, APausedStartReportsPauseWithTheFirstPicture) {
  test::TVideoClip clip =
      test::LoadVideoClip(*player, test::QuarterClip("present-quarters.mkv"), true);
  TPlaySession *s = clip.Session;
  // Cleared first, so that a signal found later can only come from this clip's picture.
  player->PictureQueuedEvent.ResetEvent();
  test::StartVideoClip(*player, clip);
  ASSERT_TRUE(test::WaitUntil([&] { return s->StartPaused >= 2; }));
  EXPECT_EQ(player->PlayState, psPause);
  // A wait of 0 only asks: the signal must already be there once StartPaused has reached 2.
  EXPECT_EQ(player->PictureQueuedEvent.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(s->VideoFrameWidth, 320);
  EXPECT_EQ(s->VideoFrameHeight, 240);
}

TEST_F(VideoDecoderTest, PicturesWithoutTimestampsAndTheQuietEnd) {
  test::TVideoClip clip = test::LoadVideoClip(*player, test::QuarterClip("present-quarters.mkv"));
  TPlaySession *s = clip.Session;
  // Packets without timestamps give pictures without them.
  for (TAVPacketPtr &pkt : clip.Packets) pkt->pts = pkt->dts = AV_NOPTS_VALUE;
  struct TStamps {
    std::mutex Lock;
    std::vector<int64_t> Values;
  };
  auto stamps = std::make_shared<TStamps>();
  player->Output.Settings.FrameHook = true;
  player->Output.Settings.OnFrameHook = [stamps](TFFBaseComponent *, TPicture &, AVPixelFormat,
                                                 int, int, int64_t pts) {
    std::lock_guard guard(stamps->Lock);
    stamps->Values.push_back(pts);
  };
  test::TLogCapture log;
  test::StartVideoClip(*player, clip);
  // No play thread empties the queue, so it fills up and stays full, which also leaves the decoder
  // thread blocked for the close below.
  ASSERT_TRUE(test::WaitUntil([&] { return FrameQueueRemaining(s->PictureFrames) == PictureQueueSize; }));
  EXPECT_TRUE(std::isnan(FrameQueuePeek(s->PictureFrames)->Pts));
  {
    // Released before the player is reset: a hook call waiting for this lock would keep the
    // decoder thread from ending.
    std::lock_guard guard(stamps->Lock);
    ASSERT_FALSE(stamps->Values.empty());
    for (int64_t pts : stamps->Values) EXPECT_EQ(pts, AV_NOPTS_VALUE);
  }
  // The decoder thread waits for room; closing the session ends it.
  player.reset();
  // The check below is for a missing line, so everything logged up to here has to be in the
  // capture first.
  log.Sync();
  EXPECT_FALSE(log.Contains("get_video_frame")) << "a closed session is no failure";
}

} // namespace
} // namespace ziv
