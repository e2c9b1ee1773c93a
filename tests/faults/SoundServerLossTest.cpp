// The sound server dies while the player plays into it, and comes back on the same socket:
// the log says the sound was lost, the picture and the position go on at the pace of the
// wall clock, the sound is heard again once the server is back, and Stop stays prompt. A
// capture source of the dying server ends with a line that names it. The server is this
// test's own, so that killing it disturbs no other test.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/CaptureDevices.h"
#include "capture/CaptureInput.h"
#include "options/FFmpegOpt.h"
#include "player/window/SDLLoader.h"
#include "tests/faults/FaultSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PlayerEvents.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/SoundServer.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *SinkName = "losssink";
// What the server's null sink is called to its users; its monitor is a capture source.
constexpr const char *SinkMonitorName = "Monitor of Null Output";
// Above the silence of the sink, below the level of the test files' tone (about 2900 RMS).
constexpr double HeardLevel = 1000.0;

// Position per wall second that is neither a freeze nor a race. The live test devices slow
// down when the machine is busy (a server starting), and their pictures' times with them.
constexpr double SlowestPace = 0.5, FastestPace = 1.5;
// Tries to open the output again during the three seconds without a server: a pause that
// starts at a quarter of a second and doubles allows four; a busy loop makes hundreds.
constexpr int MostTriesWhileLost = 8;

// SDL connects to the sound server when it opens a device and lists the devices when it
// starts: it starts again, against the test's server.
void RestartSDL() {
  if (TSDLLoader *loader = TSDLLoader::Existing(); loader && loader->Started()) loader->Leave(nullptr);
}

bool Heard(const std::vector<int16_t> &samples) {
  auto [begin, end] = test::SoundSpan(samples, test::TSinkRecorder::Rate, HeardLevel);
  return begin < end;
}

// A warning (or worse) of the player that its sound output went away.
bool ToldTheOutputWasLost(const test::TLogCapture &log) {
  for (const test::TCapturedLine &line : log.Lines())
    if (line.Level <= llWarning && line.Text.find("Audio output") != std::string::npos &&
        line.Text.find("lost") != std::string::npos)
      return true;
  return false;
}

int CountLines(const test::TLogCapture &log, const std::string &text) {
  int count = 0;
  for (const test::TCapturedLine &line : log.Lines()) count += line.Text.find(text) != std::string::npos;
  return count;
}

// The tries to open the output again are logged at the verbose level.
class TVerboseLog {
public:
  TVerboseLog() : previous_(GetLogger()->LogLevel()) { GetLogger()->SetLogLevel(llVerbose); }
  ~TVerboseLog() { GetLogger()->SetLogLevel(previous_); }

private:
  TLogLevel previous_;
};

struct TSample {
  Clock::time_point Time;
  int64_t Position;
};

// The player's position against the wall clock, taken while the test waits.
class TPositionLog {
public:
  explicit TPositionLog(TZIVadaru &player) : player_(player) {}
  void Take() { samples_.push_back({Clock::now(), player_.Position}); }
  // Waits until ready() holds, taking positions meanwhile.
  bool WaitUntil(const std::function<bool()> &ready, int milliseconds) {
    return test::WaitUntil([&] {
      Take();
      return ready();
    }, milliseconds);
  }
  bool WaitFor(std::chrono::milliseconds span) {
    Clock::time_point end = Clock::now() + span;
    return WaitUntil([&] { return Clock::now() >= end; }, int(span.count()) + 5000);
  }
  // Seconds of position per second of wall time between two moments.
  double Pace(Clock::time_point from, Clock::time_point to) const {
    const TSample *first = nullptr, *last = nullptr;
    for (const TSample &s : samples_) {
      if (s.Position < 0) continue;
      if (!first && s.Time >= from) first = &s;
      if (s.Time <= to) last = &s;
    }
    if (!first || !last || last->Time <= first->Time) return NAN;
    return double(last->Position - first->Position) / 1e6 /
           std::chrono::duration<double>(last->Time - first->Time).count();
  }
  // The longest wall time over which the position did not move, in seconds.
  double LongestStand() const {
    double longest = 0;
    const TSample *since = nullptr;
    for (const TSample &s : samples_) {
      if (s.Position < 0) continue;
      if (!since || s.Position != since->Position) {
        since = &s;
        continue;
      }
      longest = std::max(longest, std::chrono::duration<double>(s.Time - since->Time).count());
    }
    return longest;
  }
  int64_t Last() const { return samples_.empty() ? -1 : samples_.back().Position; }

private:
  TZIVadaru &player_;
  std::vector<TSample> samples_;
};

struct TLossCase {
  const char *Name;
  std::function<std::string()> Input;
  const char *Format; // "" for files
  int SyncType;
};

const TLossCase LossCases[] = {
    {"picture and tone, audio clock",
     [] {
       return test::MediaFile("loss-picture-tone.mkv",
                              "-f lavfi -i testsrc2=size=160x120:rate=25:duration=20 -f lavfi -i "
                              "sine=frequency=1000:sample_rate=48000:duration=20 -c:v mpeg4 -q:v 5 "
                              "-c:a pcm_s16le");
     },
     "", syncAudio},
    {"tone alone, audio clock",
     [] { return test::SineFile("wav", "-c:a pcm_s16le", 20.0); }, "", syncAudio},
    {"capture test devices, external clock",
     [] { return std::string("video=") + TestPatternName + ":audio=" + TestToneName; }, "capture",
     syncExternal},
};

TEST(SoundServerLossTest, TheSoundComesBackWithTheServer) {
  test::LoadPlayerLibraries();
  test::EnsureDisplay();
  RegisterOwnInputFormat(CaptureInputFormat());
  SetTestSourcesEnabled(true);
  for (const TLossCase &c : LossCases) {
    SCOPED_TRACE(c.Name);
    std::printf("%s\n", c.Name);
    std::string input = c.Input();
    ASSERT_FALSE(input.empty());
    test::TOwnSoundServer server(SinkName);
    ASSERT_TRUE(server.Start()) << "PulseAudio could not be started: " << server.Log();
    RestartSDL();
    test::TLogCapture log;
    TVerboseLog verbose;
    TZIVadaru player;
    test::TPlayerEvents events{player};
    player.DisableDisplay = true;
    player.SetAudioDriver("pulseaudio");
    player.SyncType = c.SyncType;
    if (*c.Format) player.SetInputFormat(c.Format);
    auto recorder = std::make_unique<test::TSinkRecorder>(SinkName);
    ASSERT_TRUE(player.Open(input, 0, false)) << player.LastErrorMessage();
    ASSERT_TRUE(events.WaitForState(psPlay)) << player.LastErrorMessage();
    EXPECT_EQ(player.AudioDriver(), "pulseaudio");
    TPositionLog positions(player);
    ASSERT_TRUE(positions.WaitUntil([&] { return Heard(recorder->Samples()); }, 10000))
        << "no sound reached the sink before the server's death";
    positions.WaitFor(std::chrono::milliseconds(1000));

    // (a) The server dies: a warning says the sound was lost.
    server.Kill();
    recorder.reset();
    Clock::time_point killed = Clock::now();
    EXPECT_TRUE(positions.WaitUntil([&] { return ToldTheOutputWasLost(log); }, 5000))
        << "no warning that the sound output was lost";
    positions.WaitUntil([&] { return Clock::now() >= killed + std::chrono::seconds(3); }, 10000);

    int triesWhileLost = CountLines(log, "Audio output not opened again");

    // (b) A new server on the same socket: the sound is heard on its sink again.
    ASSERT_TRUE(server.Start()) << "PulseAudio could not be started again: " << server.Log();
    Clock::time_point restarted = Clock::now();
    recorder = std::make_unique<test::TSinkRecorder>(SinkName);
    bool back = positions.WaitUntil([&] { return Heard(recorder->Samples()); }, 15000);
    Clock::time_point heard = Clock::now();
    EXPECT_TRUE(back) << "no sound on the new server's sink";
    std::printf("  sound back %.2f s after the new server started\n",
                std::chrono::duration<double>(heard - restarted).count());
    positions.WaitFor(std::chrono::milliseconds(2000));

    // (c) The position went on at the wall clock's pace all along: no freeze, no race.
    double lostPace = positions.Pace(killed, restarted);
    double backPace = positions.Pace(restarted, Clock::now());
    std::printf("  position per wall second: %.2f while lost, %.2f after; longest stand %.2f s; "
                "%d tries to open the output while lost\n",
                lostPace, backPace, positions.LongestStand(), triesWhileLost);
    EXPECT_GT(lostPace, SlowestPace);
    EXPECT_LT(lostPace, FastestPace);
    EXPECT_GT(backPace, SlowestPace);
    EXPECT_LT(backPace, FastestPace);
    EXPECT_LT(positions.LongestStand(), 1.5);
    EXPECT_LE(triesWhileLost, MostTriesWhileLost);
    EXPECT_EQ(events.Count(psEnd), 0);

    for (const test::TCapturedLine &line : log.Lines())
      if (line.Text.rfind("Audio output", 0) == 0 && line.Level <= llInfo)
        std::printf("  log: %s\n", line.Text.c_str());

    // (d) Stop(true) returns promptly.
    faults::ExpectPromptStop(player, events, "after the sound server came back");
  }
  UnregisterOwnInputFormat(CaptureInputFormat());
  SetTestSourcesEnabled(false);
}

TEST(SoundServerLossTest, ASoundSourceOfADyingServerEndsWithItsName) {
  test::LoadPlayerLibraries();
  test::EnsureDisplay();
  test::TOwnSoundServer server(SinkName);
  ASSERT_TRUE(server.Start()) << "PulseAudio could not be started: " << server.Log();
  RestartSDL();
  RegisterOwnInputFormat(CaptureInputFormat());
  SetTestSourcesEnabled(true);
  test::TLogCapture log;
  {
    TZIVadaru player;
    test::TPlayerEvents events{player};
    player.DisableDisplay = true;
    player.SetAudioDriver("pulseaudio");
    player.SyncType = syncExternal; // as the viewer plays capture devices
    player.AudioHook = true;
    player.SetInputFormat("capture");
    ASSERT_TRUE(player.Open(std::string("video=") + TestPatternName + ":audio=" + SinkMonitorName, 0,
                            false))
        << player.LastErrorMessage();
    ASSERT_TRUE(events.WaitForState(psPlay)) << player.LastErrorMessage();
    // The source delivers.
    int64_t firstHook = AV_NOPTS_VALUE;
    ASSERT_TRUE(test::WaitUntil([&] { return (firstHook = events.LastHookPts) != AV_NOPTS_VALUE; }, 10000));
    ASSERT_TRUE(test::WaitUntil([&] { return events.LastHookPts > firstHook; }, 10000));

    server.Kill();
    std::string ended = std::string("Capture device \"") + SinkMonitorName + "\" stopped";
    EXPECT_TRUE(log.WaitFor(ended, 10000)) << "no line says that the source ended";
    // And why, in words of the user's.
    EXPECT_TRUE(log.Contains("the sound server went away"));
    for (const test::TCapturedLine &line : log.Lines())
      if (line.Text.find(ended) != std::string::npos) std::printf("  log: %s\n", line.Text.c_str());
    faults::ExpectPromptStop(player, events, "after the sound source's server died");
  }
  UnregisterOwnInputFormat(CaptureInputFormat());
  SetTestSourcesEnabled(false);
}

} // namespace
} // namespace ziv
