// Monitoring a live sound source as the desktop's users do: a 440 Hz tone plays into one null
// sink, zivplay captures that sink's monitor and plays it into another, and that one's monitor
// is recorded. Under PipeWire (through its PulseAudio interface) and under PulseAudio what
// comes out keeps the tone's pitch and has no gaps.
#include <unistd.h>

#include <cmath>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/OwnPipeWire.h"
#include "tests/support/PlayerEvents.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/SoundServer.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

constexpr int Rate = test::TSinkRecorder::Rate;
constexpr double ToneHz = 440.0;
// A window is off pitch beyond this share of the tone's frequency.
constexpr double PitchTolerance = 0.01;
constexpr int WindowMs = 200;
// The start-up (the sinks, the capture and the output finding their pace) is not judged;
// the seconds after it are.
constexpr int StartUpMs = 1000;
constexpr int ListenedMs = 8000;
// Below this level a sample is silence (the tone's peak is 4096); a stretch of silence this
// long is a gap: a clean 440 Hz tone is that quiet for a few hundredths of a millisecond around
// each zero crossing.
constexpr int SilenceLevel = 200;
constexpr int GapMs = 2;
// Waits for sound and for the recording, on a machine however busy.
constexpr int SoundWaitMs = 60000;

enum class TServerKind { PipeWire, PulseAudio };

// What came out, listened to from `from` on.
struct TListening {
  int Windows = 0;
  std::vector<std::string> OffPitch; // "at 2.4 s: 484.0 Hz"
  std::vector<double> Gaps;          // where they begin, in seconds
};

std::string At(size_t sample) {
  std::ostringstream text;
  text.precision(2);
  text << std::fixed << double(sample) / Rate << " s";
  return text.str();
}

TListening Listen(const std::vector<int16_t> &samples, size_t from, size_t to) {
  TListening heard;
  size_t window = size_t(Rate) * WindowMs / 1000;
  for (size_t i = from; i + window <= to; i += window) {
    ++heard.Windows;
    double hz = test::Frequency(samples, i, i + window, Rate);
    if (std::fabs(hz - ToneHz) > ToneHz * PitchTolerance)
      heard.OffPitch.push_back("at " + At(i) + ": " + std::to_string(hz) + " Hz");
  }
  size_t gapSamples = size_t(Rate) * GapMs / 1000, quiet = 0;
  for (size_t i = from; i < to; ++i) {
    quiet = std::abs(int(samples[i])) < SilenceLevel ? quiet + 1 : 0;
    if (quiet == gapSamples) heard.Gaps.push_back(double(i + 1 - gapSamples) / Rate);
  }
  return heard;
}

// One of the two sound servers, of this test alone; PULSE_SERVER names it while it lives.
class TSoundServerUnderTest {
public:
  TSoundServerUnderTest(TServerKind kind, const std::string &name) {
    if (kind == TServerKind::PipeWire) {
      pipewire_ = std::make_unique<test::TOwnPipeWire>(name);
      up_ = pipewire_->Start();
      error_ = pipewire_->Error();
    } else {
      pulse_ = std::make_unique<test::TOwnSoundServer>(name);
      up_ = pulse_->Start();
      if (!up_) error_ = "PulseAudio did not start: " + pulse_->Log();
    }
  }
  bool Up() const { return up_; }
  const std::string &Error() const { return error_; }

private:
  std::unique_ptr<test::TOwnPipeWire> pipewire_;
  std::unique_ptr<test::TOwnSoundServer> pulse_;
  bool up_ = false;
  std::string error_;
};

TEST(LiveSound, MonitoringASourceKeepsItsPitchWithoutGaps) {
  test::TWatchdog watchdog("LiveSound", 240);
  std::string tone = test::MediaFile("live-sound-tone.wav", "-f lavfi -i sine=frequency=440:sample_rate=48000:"
                                                            "duration=90 -ac 1 -c:a pcm_s16le");
  ASSERT_FALSE(tone.empty());
  const struct {
    const char *Name;
    TServerKind Kind;
    // An idle null sink of PulseAudio renders two seconds at a time, and a sink with a
    // player takes up a short latency only after that: kept awake from the start, as a
    // desktop's sinks are. PipeWire's graph runs at the pace its clients ask for (of sink and
    // source alike) and is left to it.
    bool KeepSinksAwake;
  } cases[] = {{"PipeWire", TServerKind::PipeWire, false}, {"PulseAudio", TServerKind::PulseAudio, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    std::string id = std::string(c.Name) + "-" + std::to_string(::getpid());
    TSoundServerUnderTest server(c.Kind, "livesound-" + id);
    ASSERT_TRUE(server.Up()) << server.Error();
    std::string dir = test::TempDir("livesound-" + id);
    std::string toneSink = "lumatone", heardSink = "lumaheard";
    std::string toneModule = test::LoadNullSink(toneSink), heardModule = test::LoadNullSink(heardSink);
    ASSERT_FALSE(toneModule.empty() || heardModule.empty());
    int toneKeeper = c.KeepSinksAwake ? test::KeepSinkAwake(toneSink, dir + "/tone-keeper.log") : -1;
    int heardKeeper = c.KeepSinksAwake ? test::KeepSinkAwake(heardSink, dir + "/heard-keeper.log") : -1;
    auto recorder = std::make_unique<test::TSinkRecorder>(heardSink, 20);
    int tonePlayer = test::StartServer({"paplay", "--device=" + toneSink, tone}, dir + "/paplay.log");
    std::string playerLog = dir + "/zivplay.log";
    // The player's own choice of sound driver and output: the default sink is the heard one.
    int zivplay = test::StartServer({"env", "-u", "SDL_AUDIODRIVER", "PULSE_SINK=" + heardSink, ZIVPLAY_PROGRAM,
                                     "--no-display", "--format", "pulse", "--duration", "60",
                                     "--log-level", "verbose", toneSink + ".monitor"},
                                    playerLog);
    ASSERT_GT(zivplay, 0);

    // From the first sound on: the start-up, then what is listened to.
    std::vector<int16_t> samples;
    size_t first = 0;
    size_t wanted = size_t(Rate) * (StartUpMs + ListenedMs) / 1000;
    bool recorded = test::WaitUntil(
        [&] {
          samples = recorder->Samples();
          auto [begin, end] = test::SoundSpan(samples, Rate, SilenceLevel);
          first = begin;
          return begin < end && samples.size() >= begin + wanted;
        },
        SoundWaitMs);
    test::StopServer(zivplay);
    test::StopServer(tonePlayer);
    recorder.reset();
    test::StopServer(toneKeeper);
    test::StopServer(heardKeeper);
    test::UnloadModule(heardModule);
    test::UnloadModule(toneModule);
    std::string log = test::RunCommand("tail -n 30 '" + playerLog + "'");
    ASSERT_TRUE(recorded) << "recorded " << At(samples.size()) << ", sound from " << At(first) << "\n" << log;

    size_t from = first + size_t(Rate) * StartUpMs / 1000;
    TListening heard = Listen(samples, from, first + wanted);
    EXPECT_GE(heard.Windows, ListenedMs / WindowMs - 1);
    std::string offPitch, gaps;
    for (size_t i = 0; i < heard.OffPitch.size() && i < 10; ++i) offPitch += "\n  " + heard.OffPitch[i];
    for (size_t i = 0; i < heard.Gaps.size() && i < 10; ++i) gaps += " " + At(size_t(heard.Gaps[i] * Rate));
    EXPECT_EQ(heard.OffPitch.size(), 0u) << "windows of " << WindowMs << " ms off pitch, of " << heard.Windows
                                         << " (sound from " << At(first) << "):" << offPitch;
    EXPECT_EQ(heard.Gaps.size(), 0u) << "gaps of " << GapMs << " ms or more, at" << gaps;
    if (HasFailure()) ADD_FAILURE() << "zivplay's log ends:\n" << log;
  }
}

} // namespace
} // namespace ziv
