// Choosing streams while playing: the tracks and chapters of an input as a host lists them,
// a switch of the sound that the null sink hears (also to none and back, and right at the
// open), and the choices that cannot be made, refused with their reason.
#include <cmath>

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
  // The tone of the last half second the sink heard (the gaps of a busy machine left out);
  // 0 for silence.
  static double LatestTone(const std::vector<int16_t> &heard) {
    size_t from = heard.size() > size_t(Rate / 2) ? heard.size() - Rate / 2 : 0;
    std::vector<int16_t> part(heard.begin() + from, heard.end());
    std::vector<int16_t> sounding = test::Sounding(part, Rate, Quiet);
    if (sounding.size() < size_t(Rate / 5)) return 0.0;
    return test::Frequency(sounding, 0, sounding.size(), Rate);
  }
  // Waits until what the sink hears last is that tone (0: silence), however far behind the
  // recording runs on a busy machine.
  static bool Hears(test::TSinkRecorder &recorder, double tone) {
    return test::WaitUntil([&] {
      double heard = LatestTone(recorder.Samples());
      return tone == 0.0 ? heard == 0.0 : std::fabs(heard - tone) < tone * 0.02;
    }, 15000);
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
  EXPECT_TRUE(Hears(recorder, test::LowTone));
  for (const TStep &step : steps) {
    SCOPED_TRACE("to stream " + std::to_string(step.Index));
    ASSERT_TRUE(player.SelectStream(AVMEDIA_TYPE_AUDIO, step.Index)) << player.LastErrorMessage();
    EXPECT_EQ(player.CurrentStream(AVMEDIA_TYPE_AUDIO), step.Index);
    if (step.Index >= 0) {
      // The output was opened again for the track's own rate and channels.
      TPlaySession *s = player.Session;
      ASSERT_NE(s, nullptr);
      bool high = step.Index == test::TrackHighTone;
      EXPECT_EQ(s->AudioTgt.Freq, high ? 44100 : 48000);
      EXPECT_EQ(s->AudioTgt.Channels, high ? 2 : 1);
    }
    for (const TStreamEntry &entry : player.Streams())
      if (entry.Kind == AVMEDIA_TYPE_AUDIO) {
        EXPECT_EQ(entry.Playing, entry.Index == step.Index) << entry.Index;
      }
    EXPECT_TRUE(Hears(recorder, step.Tone)) << "last heard " << LatestTone(recorder.Samples());
    // The pictures play on, whatever is heard.
    ASSERT_TRUE(PlayOn(500000));
    if (step.Tone == 0.0) {
      EXPECT_EQ(LatestTone(recorder.Samples()), 0.0) << "sound came back by itself";
    }
    EXPECT_EQ(events.Count(psEnd), 0) << "the file was too short for the test";
  }
}

TEST_F(StreamChoiceTest, PicturesAndSubtitlesGoToNoneAndBackWhileTheSoundPlaysOn) {
  OpenTracks();
  struct TStep {
    AVMediaType Kind;
    int Index;
  };
  const TStep steps[] = {{AVMEDIA_TYPE_VIDEO, -1},
                         {AVMEDIA_TYPE_VIDEO, test::TrackVideo},
                         {AVMEDIA_TYPE_SUBTITLE, test::TrackGerman},
                         {AVMEDIA_TYPE_SUBTITLE, -1},
                         {AVMEDIA_TYPE_SUBTITLE, test::TrackEnglish}};
  for (const TStep &step : steps) {
    SCOPED_TRACE(std::string(av_get_media_type_string(step.Kind)) + " to " + std::to_string(step.Index));
    ASSERT_TRUE(player.SelectStream(step.Kind, step.Index)) << player.LastErrorMessage();
    EXPECT_EQ(player.CurrentStream(step.Kind), step.Index);
    for (const TStreamEntry &entry : player.Streams()) {
      if (entry.Kind == step.Kind) {
        EXPECT_EQ(entry.Playing, entry.Index == step.Index) << entry.Index;
      }
    }
    EXPECT_EQ(player.CurrentStream(AVMEDIA_TYPE_AUDIO), test::TrackLowTone);
    ASSERT_TRUE(PlayOn(500000));
  }
  TBitmap *bitmap = nullptr;
  int64_t shown = AV_NOPTS_VALUE;
  EXPECT_TRUE(test::WaitUntil([&] { return player.GetCurrentPicture(bitmap, shown); })) << "pictures are back";
}

// The new track is heard from where playback stood, not from where the demuxer had read to
// (a second and more ahead; this small file has been read to its end by then, and without a
// seek back the new track had nothing left to play): the first sound of the new track, as
// the audio hook is handed it, is close to the position at the switch.
TEST_F(StreamChoiceTest, TheNewTrackIsHeardFromWherePlaybackStood) {
  // Shared with the hook, which runs until the fixture's player stops, after this body.
  auto first = std::make_shared<std::atomic<int64_t>>(AV_NOPTS_VALUE);
  std::atomic<int64_t> &firstNew = *first;
  player.AudioHook = true;
  player.OnAudioHook = [first](TFFBaseComponent *, int64_t pts, uint8_t *, int, int rate, int) {
    int64_t none = AV_NOPTS_VALUE;
    if (rate == 44100) first->compare_exchange_strong(none, pts);
  };
  OpenTracks();
  ASSERT_TRUE(PlayOn(1500000));
  int64_t before = player.Position;
  ASSERT_TRUE(player.SelectStream(AVMEDIA_TYPE_AUDIO, test::TrackHighTone)) << player.LastErrorMessage();
  ASSERT_TRUE(test::WaitUntil([&] { return firstNew != AV_NOPTS_VALUE; }));
  // The hook's time is the end of its block, a device buffer or so after its start.
  EXPECT_GE(firstNew, before - 100000);
  EXPECT_LE(firstNew, before + 400000);
}

// A stream whose decoder cannot be had: the change says so, the pictures play on, and a
// later change works once the decoder can be had again.
TEST_F(StreamChoiceTest, AStreamThatCannotBeOpenedIsToldAndTheRestPlaysOn) {
  OpenTracks();
  player.AudioCodecName = "no-such-decoder";
  EXPECT_FALSE(player.SelectStream(AVMEDIA_TYPE_AUDIO, test::TrackHighTone));
  EXPECT_EQ(player.LastErrorMessage(), "The audio stream 2 could not be opened");
  // The forced decoder keeps the previous track out too.
  EXPECT_EQ(player.CurrentStream(AVMEDIA_TYPE_AUDIO), -1);
  EXPECT_EQ(player.CurrentStream(AVMEDIA_TYPE_VIDEO), test::TrackVideo);
  ASSERT_TRUE(PlayOn(500000));
  player.AudioCodecName = "";
  EXPECT_TRUE(player.SelectStream(AVMEDIA_TYPE_AUDIO, test::TrackHighTone)) << player.LastErrorMessage();
  EXPECT_EQ(player.CurrentStream(AVMEDIA_TYPE_AUDIO), test::TrackHighTone);
  EXPECT_TRUE(PlayOn(500000));
}

// A subtitle file's tracks (as the open lists them) follow the input's own and are chosen by
// their index like them; showing one leaves the input's subtitles out.
TEST_F(StreamChoiceTest, ASubtitleFilesTrackIsListedAndChosenAfterTheInputsOwn) {
  OpenTracks();
  TPlaySession *s = player.Session;
  ASSERT_NE(s, nullptr);
  TStreamEntry file;
  file.Index = 5;
  file.Codec = "subrip";
  file.Language = "fra";
  s->ExternalSubtitles.push_back(file);
  std::vector<TStreamEntry> listed = player.Streams();
  ASSERT_EQ(listed.size(), 6u);
  EXPECT_EQ(listed.back().Index, 5);
  EXPECT_EQ(listed.back().Kind, AVMEDIA_TYPE_SUBTITLE);
  EXPECT_EQ(listed.back().Number, 3);
  EXPECT_TRUE(listed.back().External);
  EXPECT_FALSE(listed.back().Playing);

  ASSERT_TRUE(player.SelectStream(AVMEDIA_TYPE_SUBTITLE, 5)) << player.LastErrorMessage();
  EXPECT_EQ(player.CurrentStream(AVMEDIA_TYPE_SUBTITLE), 5);
  EXPECT_EQ(s->ExternalSubtitleChoice, 5);
  EXPECT_EQ(s->SubtitleStream, -1);
  EXPECT_TRUE(player.Streams().back().Playing);
  ASSERT_TRUE(player.SelectStream(AVMEDIA_TYPE_SUBTITLE, test::TrackGerman)) << player.LastErrorMessage();
  EXPECT_EQ(s->ExternalSubtitleChoice, -1);
  EXPECT_EQ(s->SubtitleStream, test::TrackGerman);
  EXPECT_FALSE(player.Streams().back().Playing);
  // Not an index of the other kinds.
  EXPECT_FALSE(player.SelectStream(AVMEDIA_TYPE_AUDIO, 5));
  EXPECT_TRUE(PlayOn(300000));
}

// A seek that a change meets keeps its target, whichever came first.
TEST_F(StreamChoiceTest, AChangeBesideASeekKeepsTheSeeksTarget) {
  OpenTracks();
  ASSERT_TRUE(PlayOn(1000000));
  const bool seekFirst[] = {true, false};
  int64_t target = 5000000;
  for (bool first : seekFirst) {
    SCOPED_TRACE(first ? "seek, then change" : "change, then seek");
    int index = player.CurrentStream(AVMEDIA_TYPE_AUDIO) == test::TrackLowTone ? test::TrackHighTone
                                                                                : test::TrackLowTone;
    if (first) player.SeekTo(0, false, target);
    ASSERT_TRUE(player.SelectStream(AVMEDIA_TYPE_AUDIO, index)) << player.LastErrorMessage();
    if (!first) player.SeekTo(0, false, target);
    // The position told is that of the seek's target (what was shown before it may still be
    // told right after the seek arrived).
    EXPECT_TRUE(test::WaitUntil([&] { return std::llabs(player.Position - target) < 300000; }))
        << "at " << player.Position;
    ASSERT_TRUE(PlayOn(200000));
    EXPECT_NEAR(double(player.Position), double(target), 600000.0);
    target = 2000000;
  }
}

TEST_F(StreamChoiceTest, AStopWhileAChangeIsUnderWayEndsBoth) {
  OpenTracks();
  ASSERT_TRUE(PlayOn(500000));
  // Run inside the change's wait, which serves the main thread's calls.
  std::atomic<bool> armed{false};
  player.OnPosition = [&](TFFBaseComponent *, int64_t) {
    if (armed.exchange(false)) player.Stop(false);
  };
  armed = true;
  bool changed = player.SelectStream(AVMEDIA_TYPE_AUDIO, test::TrackHighTone);
  if (!changed) {
    EXPECT_EQ(player.LastErrorMessage(), "The playback closed before the audio stream 2 was taken");
  }
  player.Stop(true);
  EXPECT_TRUE(events.WaitForState(psStop));
  EXPECT_EQ(player.Session, nullptr);
}

TEST_F(StreamChoiceTest, AChangeAtTheEndPlaysTheEndOnceMore) {
  OpenTracks();
  player.SeekTo(0, true, int64_t(test::TrackSeconds * 1000000) - 700000);
  ASSERT_TRUE(events.WaitForState(psEnd, 1, 15000));
  ASSERT_TRUE(player.SelectStream(AVMEDIA_TYPE_AUDIO, test::TrackHighTone)) << player.LastErrorMessage();
  EXPECT_EQ(player.CurrentStream(AVMEDIA_TYPE_AUDIO), test::TrackHighTone);
  EXPECT_TRUE(events.WaitForState(psEnd, 2, 15000));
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
  EXPECT_TRUE(Hears(recorder, test::HighTone)) << "last heard " << LatestTone(recorder.Samples());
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
