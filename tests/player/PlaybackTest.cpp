// Audio inputs played from Open to their end on the real sound server: the events and their
// order, the positions, the end, a seek after the end, pause and stop.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "binding/MyUtils.h"
#include "player/engine/EngineThreads.h"
#include "tests/support/PlayerEvents.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

struct TFormatCase {
  const char *Name;
  const char *Extension;
  const char *CodecArgs;
};

const TFormatCase FormatCases[] = {
    {"Wav", "wav", "-c:a pcm_s16le"},
    {"Mp3", "mp3", "-c:a libmp3lame -b:a 64k"},
    {"AacInMp4", "mp4", "-c:a aac -b:a 64k"},
    {"OpusInOgg", "ogg", "-c:a libopus -b:a 48k"},
};

class PlayToTheEndTest : public testing::TestWithParam<TFormatCase> {
protected:
  void SetUp() override {
    test::PreparePlayback();
    player.DisableDisplay = true;
    player.SetAudioDriver("pulseaudio");
  }
  TZIVadaru player;
  test::TPlayerEvents events{player};
};

TEST_P(PlayToTheEndTest, ReportsOpenPlayPositionsAndTheEndOnce) {
  const TFormatCase &c = GetParam();
  std::string file = test::SineFile(c.Extension, c.CodecArgs);
  ASSERT_FALSE(file.empty());
  ASSERT_TRUE(player.Open(file, 0, false)) << player.LastErrorMessage();
  ASSERT_TRUE(events.WaitForFileOpen()) << player.LastErrorMessage();
  EXPECT_EQ(events.FileOpenThread, MainThreadId());
  EXPECT_NEAR(double(events.Duration), 2000000.0, 100000.0);
  EXPECT_EQ(events.FrameWidth, -1);
  ASSERT_TRUE(events.WaitForState(psEnd, 1, 10000));
  // The last position arrives once the clock has passed the end.
  ASSERT_TRUE(test::WaitUntil([&] {
    auto p = events.Positions();
    return !p.empty() && p.back().Position == events.Duration;
  }));
  std::vector<test::TPositionRecord> positions = events.Positions();
  ASSERT_GT(positions.size(), 10u);
  // Until the device asks for its second block, the audio clock runs on from the first one;
  // a device that starts late (the null sink may) makes it run ahead once. From the second
  // frame on, positions rise.
  size_t steady = 0;
  while (steady < positions.size() && positions[steady].Bytes == positions[0].Bytes) ++steady;
  ASSERT_LT(steady + 10, positions.size());
  for (size_t i = steady + 1; i < positions.size(); ++i) {
    EXPECT_GE(positions[i].Position, positions[i - 1].Position) << i; // never back within a serial
    // The end position is posted however close it is; others need a new byte position or
    // more than the interval.
    if (positions[i].Bytes == positions[i - 1].Bytes && positions[i].Position != events.Duration) {
      EXPECT_GT(std::llabs(positions[i].Position - positions[i - 1].Position),
                player.PositionInterval.load())
          << i;
    }
  }
  EXPECT_EQ(events.States(), (std::vector<TPlayState>{psPlay, psEnd}));
  EXPECT_EQ(events.Count(psEnd), 1);

  // A seek after the end plays again.
  player.SeekTo(0, true, 500000);
  ASSERT_TRUE(events.WaitForState(psPlay, 2));
  ASSERT_TRUE(events.WaitForState(psEnd, 2, 10000));

  player.Stop(true);
  ASSERT_TRUE(events.WaitForState(psStop));
  EXPECT_EQ(events.States(), (std::vector<TPlayState>{psPlay, psEnd, psPlay, psEnd, psStop}));
}

INSTANTIATE_TEST_SUITE_P(Formats, PlayToTheEndTest, testing::ValuesIn(FormatCases),
                         [](const testing::TestParamInfo<TFormatCase> &info) { return info.param.Name; });

class PlaybackTest : public testing::Test {
protected:
  void SetUp() override {
    test::PreparePlayback();
    player.DisableDisplay = true;
    player.SetAudioDriver("pulseaudio");
  }
  std::string File() { return test::SineFile("wav", "-c:a pcm_s16le", 3.0); }
  bool WaitForPosition(int64_t atLeast) {
    return test::WaitUntil([&] { return player.Position >= atLeast; });
  }
  TZIVadaru player;
  test::TPlayerEvents events{player};
};

// The process's threads by name.
std::map<std::string, int> ThreadsByName() {
  std::map<std::string, int> names;
  for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) ++names[name];
  }
  return names;
}

TEST_F(PlaybackTest, APlaybackRunsOneNamedThreadOfEachKindAndNoIdleHelpers) {
  // Neither decoder of this file nor any filter of the player's graphs cuts its work into
  // slices: helper threads of the libraries would only wait.
  std::string file = test::MediaFile("threads-raw.mkv",
                                     "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine "
                                     "-t 3 -c:v rawvideo -pix_fmt yuv420p -c:a pcm_s16le");
  ASSERT_FALSE(file.empty());
  player.DisableDisplay = false;
  std::map<std::string, int> before = ThreadsByName();
  ASSERT_TRUE(player.Open(file, 0, false)) << player.LastErrorMessage();
  ASSERT_TRUE(events.WaitForState(psPlay));
  ASSERT_TRUE(WaitForPosition(500000));
  std::map<std::string, int> playing = ThreadsByName();
  const char *const perPlayback[] = {"read_thread", "audio_decoder", "video_decoder",
                                     PlayThreadName, EventThreadName};
  for (const char *name : perPlayback)
    EXPECT_EQ(playing[name] - before[name], 1) << name;
  EXPECT_EQ(playing[SDLEventThreadName], 1);
  player.Stop(true);
  ASSERT_TRUE(events.WaitForState(psStop));
  // The play thread frees itself: it may still be on its way out.
  EXPECT_TRUE(test::WaitUntil([&] {
    std::map<std::string, int> after = ThreadsByName();
    return std::all_of(std::begin(perPlayback), std::end(perPlayback),
                       [&](const char *name) { return after[name] == before[name]; });
  }));
}

TEST_F(PlaybackTest, PauseHoldsThePositionAndResumeGoesOn) {
  ASSERT_TRUE(player.Open(File(), 0, false)) << player.LastErrorMessage();
  ASSERT_TRUE(WaitForPosition(500000));
  player.TogglePause();
  EXPECT_TRUE(player.Paused());
  // Whatever was under way settles; then nothing moves.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  test::WaitUntil([] { return false; }, 50);
  int64_t held = player.Position;
  size_t reported = events.Positions().size();
  test::WaitUntil([] { return false; }, 700);
  EXPECT_EQ(player.Position, held);
  EXPECT_EQ(events.Positions().size(), reported);
  EXPECT_EQ(events.Count(psEnd), 0);

  player.TogglePause();
  EXPECT_FALSE(player.Paused());
  ASSERT_TRUE(WaitForPosition(held + 300000));
  player.Stop(true);
  EXPECT_EQ(player.Session, nullptr);
  ASSERT_TRUE(events.WaitForState(psStop));
  EXPECT_EQ(events.States(), (std::vector<TPlayState>{psPlay, psStop}));
}

TEST_F(PlaybackTest, TheMasterClockCanChangeWhilePlaying) {
  ASSERT_TRUE(player.Open(File(), 0, false)) << player.LastErrorMessage();
  ASSERT_TRUE(WaitForPosition(200000));
  {
    TPlaySession *session = player.Session;
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(GetMasterSyncType(*session), syncAudio);
    player.SetSyncType(syncExternal);
    EXPECT_EQ(session->WantedSyncType, syncExternal);
    EXPECT_EQ(GetMasterSyncType(*session), syncExternal);
  }
  int64_t before = player.Position;
  EXPECT_TRUE(WaitForPosition(before + 300000)) << "playback goes on after the external clock";
}

TEST_F(PlaybackTest, StopOnAPausedSessionEndsIt) {
  ASSERT_TRUE(player.Open(File(), 0, true)) << player.LastErrorMessage();
  // Without pictures the paused start is reported at once, after its psPlay.
  ASSERT_TRUE(events.WaitForState(psPause));
  EXPECT_EQ(player.PlayState, psPause);
  EXPECT_TRUE(player.Paused());
  player.Stop(true);
  EXPECT_TRUE(player.PlayThreadDoneEvent->IsSet());
  ASSERT_TRUE(events.WaitForState(psStop));
}

// Every change of state reaches OnState, in order, however close together they come.
TEST_F(PlaybackTest, EveryStateArrivesInOrder) {
  {
    SCOPED_TRACE("a short file restarted at its end");
    player.EndAction = eaRestart;
    ASSERT_TRUE(player.Open(test::SineFile("wav", "-c:a pcm_s16le", 0.3), 0, false)) << player.LastErrorMessage();
    ASSERT_TRUE(events.WaitForState(psEnd, 8, 20000));
    player.Stop(true);
    ASSERT_TRUE(events.WaitForState(psStop));
    std::vector<TPlayState> states = events.States();
    ASSERT_GE(states.size(), 17u);
    EXPECT_EQ(states.front(), psPlay);
    EXPECT_EQ(states.back(), psStop);
    for (size_t i = 1; i + 1 < states.size(); ++i)
      EXPECT_EQ(states[i], i % 2 ? psEnd : psPlay) << "state #" << i;
  }
  // The paused start and its psPlay come from different threads within a moment.
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("paused open, run " + std::to_string(run + 1));
    size_t before = events.States().size();
    ASSERT_TRUE(player.Open(File(), 0, true)) << player.LastErrorMessage();
    ASSERT_TRUE(events.WaitForState(psPause, run + 1));
    player.Stop(true);
    ASSERT_TRUE(events.WaitForState(psStop, run + 2));
    std::vector<TPlayState> states = events.States();
    EXPECT_EQ(std::vector<TPlayState>(states.begin() + long(before), states.end()),
              (std::vector<TPlayState>{psPlay, psPause, psStop}));
  }
}

// Display off for one open plays the sound alone; the next open with display shows the
// pictures again: the switch does not leave the video stream disabled behind it.
TEST_F(PlaybackTest, DisplayOffForOneOpenLeavesVideoForTheNext) {
  std::string clip = test::MediaFile("av-short.mp4",
                                     "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 "
                                     "-f lavfi -i sine=duration=1 -c:v mpeg4 -c:a aac -shortest");
  ASSERT_TRUE(player.Open(clip, 0, true)) << player.LastErrorMessage();
  ASSERT_TRUE(events.WaitForState(psPause));
  EXPECT_LT(player.Session.load()->VideoStream, 0);
  EXPECT_FALSE(player.DisableVideo);
  player.Stop(true);
  player.DisableDisplay = false;
  // The window size the picture wants is known when the open is reported, before any picture.
  int width = 0, height = 0;
  player.OnFileOpen = [&](TFFBaseComponent *, int64_t, int, int, int &, int &) {
    width = player.DefaultWidth;
    height = player.DefaultHeight;
  };
  ASSERT_TRUE(player.Open(clip, 0, true)) << player.LastErrorMessage();
  ASSERT_TRUE(events.WaitForState(psPause, 2));
  EXPECT_GE(player.Session.load()->VideoStream, 0);
  EXPECT_EQ(width, 160);
  EXPECT_EQ(height, 120);
  player.Stop(true);
}

// Until the picture output exists, a video stream is decoded without being shown; it must
// neither hold the audio up nor keep the end from coming.
TEST_F(PlaybackTest, VideoStreamsPlayAlongToTheEnd) {
  player.DisableDisplay = false;
  struct TCase {
    const char *Name;
    const char *Args;
    bool Audio;
  } cases[] = {
      {"av.mp4",
       "-f lavfi -i testsrc=size=160x120:rate=25:duration=1.5 -f lavfi -i sine=duration=1.5 "
       "-c:v mpeg4 -c:a aac -shortest",
       true},
      {"video-only.mp4", "-f lavfi -i testsrc=size=160x120:rate=25:duration=1.5 -c:v mpeg4", false},
  };
  int ends = 0, stops = 0;
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(player.Open(test::MediaFile(c.Name, c.Args), 0, false)) << player.LastErrorMessage();
    ASSERT_TRUE(events.WaitForState(psEnd, ++ends, 10000)) << player.LastErrorMessage();
    EXPECT_EQ(events.FrameWidth, 160);
    EXPECT_EQ(events.FrameHeight, 120);
    TPlaySession *session = player.Session;
    ASSERT_NE(session, nullptr);
    EXPECT_GE(session->VideoStream, 0);
    EXPECT_EQ(session->AudioStream >= 0, c.Audio);
    // Seek and pause wait for pictures: they come.
    player.SeekTo(0, true, 200000);
    player.TogglePause();
    EXPECT_TRUE(player.Paused());
    player.Stop(true);
    ASSERT_TRUE(events.WaitForState(psStop, ++stops));
  }
}

struct TEndActionCase {
  const char *Name;
  TEndAction Action;
  TPlayState Last;    // the state reported last
  int LastCount;      // how often it is reported
  bool PausedAfter;
};

class EndActionTest : public PlaybackTest, public testing::WithParamInterface<TEndActionCase> {};

// A state posted right after another replaces it while the delivery thread has not taken it
// yet: psEnd may be followed so closely by the action's own state that only the latter is
// reported. Every report is one of psPlay, psEnd and the action's state.
TEST_P(EndActionTest, TheEndOfTheMediaDoesWhatEndActionSays) {
  const TEndActionCase &c = GetParam();
  player.EndAction = c.Action;
  ASSERT_TRUE(player.Open(test::SineFile("wav", "-c:a pcm_s16le", 1.0), 0, false));
  ASSERT_TRUE(events.WaitForState(c.Last, c.LastCount, 10000));
  test::WaitUntil([] { return false; }, 300); // nothing further comes on its own
  std::vector<TPlayState> states = events.States();
  EXPECT_EQ(states.front(), psPlay);
  EXPECT_EQ(states.back(), c.Last);
  for (TPlayState state : states) EXPECT_TRUE(state == psPlay || state == psEnd || state == c.Last);
  if (c.Action != eaRestart) {
    EXPECT_EQ(events.Count(c.Last), c.LastCount);
  }
  EXPECT_EQ(player.Paused(), c.PausedAfter);
  EXPECT_EQ(player.Session == nullptr, c.Action == eaStop);
}

const TEndActionCase EndActionCases[] = {
    {"Nothing", eaNothing, psEnd, 1, false},
    {"Stop", eaStop, psStop, 1, false},
    // Plays again from the start, over and over.
    {"Restart", eaRestart, psPlay, 3, false},
    {"Pause", eaPause, psPause, 1, true},
    {"PauseAndRestart", eaPauseAndRestart, psPause, 1, true},
    {"PostEnd", eaPostEnd, psEnd, 1, false},
};
INSTANTIATE_TEST_SUITE_P(Actions, EndActionTest, testing::ValuesIn(EndActionCases),
                         [](const testing::TestParamInfo<TEndActionCase> &info) { return info.param.Name; });

TEST_F(PlaybackTest, StartPositionAndPlayDurationCutThePlayback) {
  player.StartPosition = 1000000;
  player.PlayDuration = 400000;
  player.EndAction = eaStop;
  ASSERT_TRUE(player.Open(File(), 0, false));
  ASSERT_TRUE(events.WaitForState(psStop, 1, 10000));
  std::vector<test::TPositionRecord> positions = events.Positions();
  ASSERT_FALSE(positions.empty());
  EXPECT_GE(positions.front().Position, 900000);
  // Ended at 1.4 s; the last report may be a little before that (the interval rule).
  EXPECT_GE(positions.back().Position, 1400000 - 2 * DefaultPositionInterval);
  EXPECT_LT(positions.back().Position, 2000000);
  EXPECT_EQ(events.Count(psEnd), 0);
  // The settings belonged to that open.
  EXPECT_EQ(player.StartPosition, AV_NOPTS_VALUE);
  EXPECT_EQ(player.PlayDuration, AV_NOPTS_VALUE);
  EXPECT_EQ(player.EndAction, eaNothing);
}

struct TOpenWay {
  const char *Name;
  bool WaitForOpen;
  bool InCallingThread;
};

class OpenWaysTest : public PlaybackTest, public testing::WithParamInterface<TOpenWay> {};

TEST_P(OpenWaysTest, EveryWayOfOpeningPlays) {
  const TOpenWay &way = GetParam();
  player.OpenInCallingThread = way.InCallingThread;
  ASSERT_TRUE(player.Open(File(), 0, false, way.WaitForOpen)) << player.LastErrorMessage();
  if (way.WaitForOpen) {
    EXPECT_EQ(events.FileOpens, 1) << "a waited open has started playing when Open returns";
    EXPECT_NE(player.Session, nullptr);
  }
  ASSERT_TRUE(events.WaitForFileOpen());
  ASSERT_TRUE(events.WaitForState(psPlay));
  EXPECT_TRUE(WaitForPosition(200000));
  EXPECT_EQ(player.FileName.Get(), File());
  EXPECT_EQ(player.AudioDriver(), "pulseaudio") << "the driver SDL uses";
  EXPECT_EQ(player.Decoder()->AudioStreamCount(), 1) << "the inspection component describes the input";
  EXPECT_FALSE(player.Decoder()->FileInfoText().empty());
  player.Stop(true);
  EXPECT_EQ(player.Decoder()->FormatContext(), nullptr) << "detached once the session closed";
}

const TOpenWay OpenWays[] = {
    {"Asynchronous", false, false},
    {"Waited", true, false},
    {"InCallingThread", false, true},
    {"WaitedInCallingThread", true, true},
};
INSTANTIATE_TEST_SUITE_P(Opens, OpenWaysTest, testing::ValuesIn(OpenWays),
                         [](const testing::TestParamInfo<TOpenWay> &info) { return info.param.Name; });

class EventThreadsTest : public PlaybackTest, public testing::WithParamInterface<bool> {};

TEST_P(EventThreadsTest, EventsRunOnTheMainThreadOnlyWhenAsked) {
  bool mainThread = GetParam();
  player.TriggerEventInMainThread = mainThread;
  ASSERT_TRUE(player.Open(File(), 0, false)) << player.LastErrorMessage();
  ASSERT_TRUE(events.WaitForState(psPlay));
  ASSERT_TRUE(WaitForPosition(200000));
  ASSERT_TRUE(test::WaitUntil([&] { return events.PositionThread != 0; }));
  for (uint32_t thread : {events.FileOpenThread.load(), events.StateThreadOf(psPlay),
                          events.PositionThread.load()})
    EXPECT_EQ(thread == MainThreadId(), mainThread);
  player.Stop(true);
  ASSERT_TRUE(events.WaitForState(psStop));

  // A failed open reports there as well.
  ASSERT_TRUE(player.Open(test::TempDir("absent") + "/absent.wav", 0, false));
  ASSERT_TRUE(events.WaitForOpenFailed());
  EXPECT_EQ(events.OpenFailedThread == MainThreadId(), mainThread);
}

INSTANTIATE_TEST_SUITE_P(Delivery, EventThreadsTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                           return info.param ? "MainThread" : "WorkerThreads";
                         });

// Run by AnExitWhileAStoppedPlayerIsStillThereEndsCleanly in a child process: a host exits
// while its player, stopped, is still there (exit leaves this stack as it is, as a toolkit's
// exit from its event loop leaves its windows).
TEST_F(PlaybackTest, DISABLED_ExitsWhileItsStoppedPlayerIsThere) {
  ASSERT_TRUE(player.Open(File(), 0, false)) << player.LastErrorMessage();
  ASSERT_TRUE(events.WaitForState(psPlay));
  player.Stop(true);
  ASSERT_TRUE(events.WaitForState(psStop));
  std::fflush(stdout);
  std::exit(0);
}

// The delivery thread of the last playback ended after telling the stop; the process's end
// joins it (a race detector reports a thread nobody joined, and fails the exit).
TEST(ExitWithAPlayer, AnExitWhileAStoppedPlayerIsStillThereEndsCleanly) {
  int status = -1;
  std::string out = test::RunCommand(
      "'" + ExeFileName() +
          "' --gtest_also_run_disabled_tests "
          "--gtest_filter=PlaybackTest.DISABLED_ExitsWhileItsStoppedPlayerIsThere 2>&1",
      &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out.find("[  FAILED  ]"), std::string::npos) << out;
}

} // namespace
} // namespace ziv
