// The audio visualisation: the sample ring, the show mode, waves of one and two channels in
// their colours, the scrolling spectrum and its wrap, a paused picture and a display area too
// low to draw in.
#include <cmath>

#include <gtest/gtest.h>

#include "player/FFPlay.h"
#include "player/video/Visualisation.h"
#include "tests/support/PlayerEvents.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VideoTestSupport.h"

namespace ziv {
namespace {

constexpr TRGBColor WaveYellow{255, 255, 0};
constexpr TRGBColor DarkBlue{0, 0, 64};
constexpr TRGBColor LineColor{0, 0, 255};

class VisualisationTest : public test::TVideoScreenTest {
protected:
  // A session that plays sound only, shown in a host window of that size.
  TPlaySession *SoundSession(int width, int height, int channels, int mode) {
    MakePlayer(width, height);
    TVideoOutput &out = player->Output;
    out.Settings.BackgroundColor.Set(DarkBlue);
    out.Settings.WaveColor.Set(WaveYellow);
    audio = test::OpenStream(test::MediaFile("vis-sine.wav", "-f lavfi -i sine=frequency=1000:duration=0.2"),
                             AVMEDIA_TYPE_AUDIO);
    TPlaySession *s = player->OpenSession();
    s->AudioSt = audio.Stream;
    s->AudioStream = audio.StreamIndex;
    s->ShowMode = mode;
    s->AudioTgt.Channels = channels;
    s->AudioTgt.Freq = 48000;
    return s;
  }
  // Fills the whole ring: a 1 kHz tone on the first channel, silence on the second.
  static void FillTone(TPlaySession &s, int channels) {
    std::vector<int16_t> block(4800 * channels);
    for (int i = 0; i < 4800; ++i) {
      block[i * channels] = int16_t(16000 * std::sin(2 * M_PI * 1000 * i / 48000.0));
      if (channels == 2) block[i * channels + 1] = 0;
    }
    for (int written = 0; written < SampleArraySize; written += int(block.size()))
      UpdateSampleDisplay(s, block.data(), int(block.size() * sizeof(int16_t)));
  }
  // Rows of the screenshot holding at least one pixel of the colour.
  static std::vector<int> RowsWith(const test::TScreenshot &shot, TRGBColor color) {
    std::vector<int> rows;
    for (int y = 0; y < shot.Height; ++y)
      if (shot.Count(0, y, shot.Width, 1, color, 16) > 0) rows.push_back(y);
    return rows;
  }
  test::TOpenedStream audio;
};

TEST(VisualisationRing, WrapsAtTheEndOfTheRing) {
  test::StartDummySDL();
  test::TVideoTestPlayer player;
  TPlaySession *s = player.OpenSession();
  s->SampleArrayIndex = SampleArraySize - 2;
  const int16_t block[5] = {1, 2, 3, 4, 5};
  // An odd byte count ends with half a sample, which is left out.
  UpdateSampleDisplay(*s, block, int(sizeof block) + 1);
  EXPECT_EQ(s->SampleArrayIndex, 3);
  EXPECT_EQ(s->SampleArray[SampleArraySize - 2], 1);
  EXPECT_EQ(s->SampleArray[SampleArraySize - 1], 2);
  EXPECT_EQ(s->SampleArray[0], 3);
  EXPECT_EQ(s->SampleArray[2], 5);
  EXPECT_EQ(ComputeMod(-SampleArraySize, SampleArraySize), 0) << "always in range";
  EXPECT_EQ(ComputeMod(-1, SampleArraySize), SampleArraySize - 1);
}

TEST(VisualisationRing, ShowModeSettingAndItsChoice) {
  test::StartDummySDL();
  test::TVideoTestPlayer player;
  player.SetShowMode(ShowModeRDFT);
  EXPECT_EQ(player.ShowModeSetting, ShowModeRDFT) << "kept without a session";
  TPlaySession *s = player.OpenSession();
  s->ShowMode = ShowModeRDFT;
  s->ForceRefresh = 0;
  player.SetShowMode(ShowModeNone);
  EXPECT_EQ(s->ShowMode, ShowModeWaves) << "no video stream: waves";
  EXPECT_EQ(s->ForceRefresh, 1);
  s->ForceRefresh = 0;
  player.SetShowMode(ShowModeWaves);
  EXPECT_EQ(s->ForceRefresh, 0) << "the same mode changes nothing";
}

TEST_F(VisualisationTest, MonoWavesFillTheHeightWithoutChannelLine) {
  TPlaySession *s = SoundSession(320, 200, 1, ShowModeWaves);
  FillTone(*s, 1);
  player->Output.DisplayStep(*s);
  test::TScreenshot shot = test::Screenshot(host->Handle());
  std::vector<int> rows = RowsWith(shot, WaveYellow);
  ASSERT_FALSE(rows.empty());
  // Amplitude 16000 of 32768 at 9/20 of the height around the middle: rows 57 to 143.
  EXPECT_GE(rows.front(), 50);
  EXPECT_LE(rows.back(), 150);
  EXPECT_LT(rows.front(), 70);
  EXPECT_GT(rows.back(), 130);
  EXPECT_TRUE(RowsWith(shot, LineColor).empty());
  EXPECT_EQ(shot.Count(0, 0, 320, 50, DarkBlue, 8), 320 * 50);
}

TEST_F(VisualisationTest, StereoWavesAreSeparatedByTheChannelLine) {
  TPlaySession *s = SoundSession(320, 200, 2, ShowModeWaves);
  FillTone(*s, 2);
  player->Output.DisplayStep(*s);
  test::TScreenshot shot = test::Screenshot(host->Handle());
  std::vector<int> wave = RowsWith(shot, WaveYellow);
  ASSERT_FALSE(wave.empty());
  // The tone in the upper half around row 50, the silent channel draws nothing.
  EXPECT_GE(wave.front(), 25);
  EXPECT_LE(wave.back(), 75);
  EXPECT_EQ(shot.Count(0, 100, 320, 1, LineColor, 16), 320) << "one line between the channels";
  EXPECT_EQ(RowsWith(shot, LineColor), std::vector<int>{100});
  EXPECT_EQ(shot.Count(0, 101, 320, 99, DarkBlue, 8), 320 * 99);
}

TEST_F(VisualisationTest, WavesStandStillWhilePaused) {
  TPlaySession *s = SoundSession(320, 200, 1, ShowModeWaves);
  FillTone(*s, 1);
  player->Output.DisplayStep(*s);
  int start = s->LastWaveStart;
  s->Paused = 1;
  FillTone(*s, 1);
  s->SampleArrayIndex = (s->SampleArrayIndex + 1234) % SampleArraySize;
  player->Output.DisplayStep(*s);
  EXPECT_EQ(s->LastWaveStart, start);
}

TEST_F(VisualisationTest, SpectrumScrollsOneColumnPerDrawingAndWraps) {
  TPlaySession *s = SoundSession(64, 100, 1, ShowModeRDFT);
  FillTone(*s, 1);
  for (int i = 0; i < 3; ++i) player->Output.DisplayStep(*s);
  EXPECT_EQ(s->SpectrumColumn, 3);
  test::TScreenshot shot = test::Screenshot(host->Handle());
  for (int x = 0; x < 64; ++x) {
    bool drawn = shot.Count(x, 0, 1, 100, test::Black, 0) < 100;
    EXPECT_EQ(drawn, x < 3) << "column " << x;
  }
  // The tone's band: a lit row in the drawn columns, near 1 kHz of 24 kHz from the bottom.
  int brightest = 0, level = -1;
  for (int y = 0; y < 100; ++y) {
    TRGBColor c = shot.At(1, y);
    if (c.R > level) {
      level = c.R;
      brightest = y;
    }
  }
  EXPECT_GT(level, 64);
  EXPECT_GT(brightest, 80) << "low frequencies at the bottom";

  for (int i = 3; i < 65; ++i) player->Output.DisplayStep(*s);
  EXPECT_EQ(s->SpectrumColumn, 1) << "wrapped to the left edge at the width";
  s->Paused = 1;
  player->Output.DisplayStep(*s);
  EXPECT_EQ(s->SpectrumColumn, 1) << "paused: no scrolling";
}

TEST_F(VisualisationTest, AnAreaTooLowShowsOnlyTheBackground) {
  TPlaySession *s = SoundSession(100, 4, 1, ShowModeWaves);
  FillTone(*s, 1);
  player->Output.DisplayStep(*s);
  test::TScreenshot shot = test::Screenshot(host->Handle());
  EXPECT_EQ(shot.Count(0, 0, 100, 4, DarkBlue, 8), 400);
}

TEST_F(VisualisationTest, WavesOfAPlayingSoundAreDrawnWhileTheDeviceWritesTheRing) {
  // The device callback fills the ring and tells what is left of its block on SDL's audio
  // thread, while the play thread draws from both.
  TZIVadaru front;
  test::TPlayerEvents events(front);
  front.WaveColor.Set(WaveYellow);
  ASSERT_TRUE(front.Open(test::SineFile("wav", "", 30.0), 0, false)) << front.LastErrorMessage();
  ASSERT_TRUE(events.WaitForState(psPlay));
  ASSERT_TRUE(test::WaitUntil([&] { return front.Video.Surface.ScreenHandle() != 0; }));
  test::TScreenshot shot;
  EXPECT_TRUE(test::WaitForScreen(front.Video.Surface.ScreenHandle(), [](const test::TScreenshot &s) {
    return s.Count(0, 0, s.Width, s.Height, WaveYellow, 16) > s.Width;
  }, shot)) << "a wave across the window";
  // A second of drawings beside the device's writes.
  int64_t from = front.Position;
  EXPECT_TRUE(test::WaitUntil([&] { return front.Position >= from + 1000000; }, 10000));
  front.Stop(true);
  EXPECT_TRUE(events.WaitForState(psStop));
}

} // namespace
} // namespace ziv
