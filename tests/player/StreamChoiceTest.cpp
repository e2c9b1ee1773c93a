// Choosing streams while playing: the tracks and chapters of an input as a host lists them,
// a switch of the sound that the null sink hears (also to none and back, and right at the
// open), and the choices that cannot be made, refused with their reason.
#include <gtest/gtest.h>

#include "player/FFPlay.h"
#include "player/engine/StreamSwitch.h"
#include "tests/support/PlayerEvents.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TrackMedia.h"

namespace ziv {
namespace {

// Anything below this counts as silence (the tones play at 1/8 of full scale).
constexpr double Quiet = 100.0;
constexpr int Rate = test::TSinkRecorder::Rate;

class StreamChoiceTest : public testing::Test {
protected:
  void SetUp() override {
    test::PreparePlayback();
    player.SetAudioDriver("pulseaudio");
  }
  void OpenTracks() {
    ASSERT_TRUE(player.Open(test::TracksFile(), 0, false)) << player.LastErrorMessage();
    ASSERT_TRUE(events.WaitForState(psPlay));
  }
  // Waits until playback has gone on this far past where it is now.
  bool PlayOn(int64_t microseconds) {
    int64_t target = player.Position + microseconds;
    return test::WaitUntil([&] { return player.Position >= target; }, 15000);
  }
  // The tone of what the sink heard from sample `from` on (the gaps of a busy machine left out).
  static double ToneFrom(const std::vector<int16_t> &heard, size_t from, size_t to = SIZE_MAX) {
    std::vector<int16_t> part(heard.begin() + std::min(from, heard.size()),
                              heard.begin() + std::min(to, heard.size()));
    std::vector<int16_t> sounding = test::Sounding(part, Rate, Quiet);
    if (sounding.size() < size_t(Rate / 5)) return 0.0;
    return test::Frequency(sounding, 0, sounding.size(), Rate);
  }
  // Declared first, gone last: the player has closed its device when the sink goes.
  test::TPrivateSink sink;
  TZIVadaru player;
  test::TPlayerEvents events{player};
};

TEST_F(StreamChoiceTest, TheTracksAndChaptersOfTheInputAreListed) {
  EXPECT_TRUE(player.Streams().empty());
  EXPECT_TRUE(player.Chapters().empty());
  EXPECT_EQ(player.CurrentStream(AVMEDIA_TYPE_AUDIO), -1);
  OpenTracks();
  const TStreamEntry expected[] = {
      {test::TrackVideo, AVMEDIA_TYPE_VIDEO, 1, "mjpeg", "", "", false, false, true},
      {test::TrackLowTone, AVMEDIA_TYPE_AUDIO, 1, "pcm_s16le", "eng", "Low", true, false, true},
      {test::TrackHighTone, AVMEDIA_TYPE_AUDIO, 2, "pcm_s16le", "fra", "High", false, false, false},
      {test::TrackEnglish, AVMEDIA_TYPE_SUBTITLE, 1, "subrip", "eng", "English", true, false, true},
      {test::TrackGerman, AVMEDIA_TYPE_SUBTITLE, 2, "subrip", "deu", "Deutsch", false, false, false},
  };
  std::vector<TStreamEntry> listed = player.Streams();
  ASSERT_EQ(listed.size(), std::size(expected));
  for (size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE("stream " + std::to_string(i));
    const TStreamEntry &e = expected[i], &l = listed[i];
    EXPECT_EQ(l.Index, e.Index);
    EXPECT_EQ(l.Kind, e.Kind);
    EXPECT_EQ(l.Number, e.Number);
    EXPECT_EQ(l.Codec, e.Codec);
    EXPECT_EQ(l.Language, e.Language);
    EXPECT_EQ(l.Title, e.Title);
    EXPECT_EQ(l.Default, e.Default);
    EXPECT_EQ(l.External, e.External);
    EXPECT_EQ(l.Playing, e.Playing);
  }
  EXPECT_EQ(player.CurrentStream(AVMEDIA_TYPE_VIDEO), test::TrackVideo);
  EXPECT_EQ(player.CurrentStream(AVMEDIA_TYPE_AUDIO), test::TrackLowTone);
  EXPECT_EQ(player.CurrentStream(AVMEDIA_TYPE_SUBTITLE), test::TrackEnglish);

  const TChapterEntry chapters[] = {{0, 3000000, "Opening"}, {3000000, 8000000, "Rest"}};
  std::vector<TChapterEntry> listedChapters = player.Chapters();
  ASSERT_EQ(listedChapters.size(), std::size(chapters));
  for (size_t i = 0; i < listedChapters.size(); ++i) {
    SCOPED_TRACE("chapter " + std::to_string(i));
    EXPECT_EQ(listedChapters[i].Start, chapters[i].Start);
    EXPECT_EQ(listedChapters[i].End, chapters[i].End);
    EXPECT_EQ(listedChapters[i].Title, chapters[i].Title);
  }
}

TEST_F(StreamChoiceTest, ASwitchWhilePlayingChangesWhatIsHeardAndNoneAndBackToo) {
  test::TSinkRecorder recorder(sink.Name());
  OpenTracks();
  ASSERT_TRUE(PlayOn(1500000));
  struct TStep {
    int Index;
    double Tone; // 0: silence
  };
  const TStep steps[] = {{test::TrackHighTone, test::HighTone}, {-1, 0.0}, {test::TrackLowTone, test::LowTone}};
  size_t from = 0;
  double before = test::LowTone;
  for (const TStep &step : steps) {
    SCOPED_TRACE("to stream " + std::to_string(step.Index));
    size_t switchedAt = recorder.Samples().size();
    if (before > 0) {
      EXPECT_NEAR(ToneFrom(recorder.Samples(), from, switchedAt), before, before * 0.02);
    }
    ASSERT_TRUE(player.SelectStream(AVMEDIA_TYPE_AUDIO, step.Index)) << player.LastErrorMessage();
    EXPECT_EQ(player.CurrentStream(AVMEDIA_TYPE_AUDIO), step.Index);
    for (const TStreamEntry &entry : player.Streams())
      if (entry.Kind == AVMEDIA_TYPE_AUDIO) {
        EXPECT_EQ(entry.Playing, entry.Index == step.Index) << entry.Index;
      }
    // The pictures play on, whatever is heard.
    ASSERT_TRUE(PlayOn(1500000));
    // What was still on its way to the sink when the switch came is left out.
    from = switchedAt + Rate / 2;
    std::vector<int16_t> heard = recorder.Samples();
    if (step.Tone > 0)
      EXPECT_NEAR(ToneFrom(heard, from), step.Tone, step.Tone * 0.02);
    else
      EXPECT_LT(test::Rms(heard, from, heard.size()), Quiet);
    before = step.Tone;
  }
}

struct TOpenChoiceCase {
  const char *Name;
  bool EventsInMainThread; // OnFileOpen on the main thread, or on the demux thread
};

class StreamChoiceAtOpenTest : public StreamChoiceTest, public testing::WithParamInterface<TOpenChoiceCase> {};

TEST_P(StreamChoiceAtOpenTest, AHostMayChooseTheSoundInOnFileOpen) {
  player.TriggerEventInMainThread = GetParam().EventsInMainThread;
  std::atomic<bool> chosen{false};
  player.OnFileOpen = [&](TFFBaseComponent *, int64_t, int, int, int &, int &) {
    chosen = player.SelectStream(AVMEDIA_TYPE_AUDIO, test::TrackHighTone);
  };
  test::TSinkRecorder recorder(sink.Name());
  OpenTracks();
  EXPECT_TRUE(chosen) << player.LastErrorMessage();
  ASSERT_TRUE(test::WaitUntil([&] { return player.CurrentStream(AVMEDIA_TYPE_AUDIO) == test::TrackHighTone; }));
  ASSERT_TRUE(PlayOn(2000000));
  // What played before the change came is a blink at the start, if anything.
  EXPECT_NEAR(ToneFrom(recorder.Samples(), Rate / 2), test::HighTone, test::HighTone * 0.02);
}

const TOpenChoiceCase OpenChoiceCases[] = {{"OnTheMainThread", true}, {"OnTheDemuxThread", false}};
INSTANTIATE_TEST_SUITE_P(Threads, StreamChoiceAtOpenTest, testing::ValuesIn(OpenChoiceCases),
                         [](const testing::TestParamInfo<TOpenChoiceCase> &info) { return info.param.Name; });

TEST_F(StreamChoiceTest, ChoicesThatCannotBeMadeAreRefusedWithTheReason) {
  EXPECT_FALSE(player.SelectStream(AVMEDIA_TYPE_AUDIO, test::TrackHighTone));
  EXPECT_EQ(player.LastErrorMessage(), NothingPlaysText);
  OpenTracks();
  struct TRefusal {
    AVMediaType Kind;
    int Index;
    const char *Text;
  };
  const TRefusal refusals[] = {
      {AVMEDIA_TYPE_AUDIO, test::TrackVideo, "No audio stream has the index 0"},
      {AVMEDIA_TYPE_AUDIO, 99, "No audio stream has the index 99"},
      {AVMEDIA_TYPE_AUDIO, -2, "No audio stream has the index -2"},
      {AVMEDIA_TYPE_VIDEO, test::TrackLowTone, "No video stream has the index 1"},
      {AVMEDIA_TYPE_SUBTITLE, test::TrackHighTone, "No subtitle stream has the index 2"},
      {AVMEDIA_TYPE_DATA, 0, "Only audio, video and subtitle streams can be chosen, not data streams"},
      {AVMEDIA_TYPE_ATTACHMENT, -1, "Only audio, video and subtitle streams can be chosen, not attachment streams"},
  };
  for (const TRefusal &r : refusals) {
    SCOPED_TRACE(r.Text);
    EXPECT_FALSE(player.SelectStream(r.Kind, r.Index));
    EXPECT_EQ(player.LastErrorMessage(), r.Text);
    EXPECT_EQ(player.CurrentStream(AVMEDIA_TYPE_AUDIO), test::TrackLowTone);
    EXPECT_EQ(player.CurrentStream(AVMEDIA_TYPE_VIDEO), test::TrackVideo);
  }
  // The one playing already: nothing to do, and nothing stops.
  EXPECT_TRUE(player.SelectStream(AVMEDIA_TYPE_AUDIO, test::TrackLowTone));
  EXPECT_TRUE(PlayOn(500000));
  EXPECT_EQ(events.Count(psEnd), 0);
}

} // namespace
} // namespace ziv
