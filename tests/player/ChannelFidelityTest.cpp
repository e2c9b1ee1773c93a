// Each channel reaches the sound server's sink as FFmpeg decodes it: files whose channels
// each carry a tone of their own at a level of their own, played into null sinks of 2, 4, 6
// and 8 channels of a server of this test alone, recorded channel by channel from the sinks'
// monitors and held against ffmpeg's decode of the same file converted to the sink's layout.
// An MPEG-TS whose stereo part is followed by a 5.1 part plays each part as loud as decoded;
// 7.1 played faster through SoundTouch keeps each channel's level.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "player/window/SDLLoader.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PlayerEvents.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/SoundServer.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

constexpr int Rate = 48000;
// Levels in dB of full scale: a played channel within this of ffmpeg's, and one that ffmpeg
// leaves silent below the floor.
constexpr double Tolerance = 1.0;
constexpr double SilenceFloor = -40.0;
// Any channel above this level counts as sound when the recording is cut to what was heard.
constexpr double HeardLevel = -50.0;
constexpr int WindowsPerSecond = 100;
// Each file, and each part of the broadcast, lasts this long.
constexpr double FileSeconds = 2.0;

struct TSink {
  const char *Name;
  int Channels;
  const char *Map;       // PulseAudio's names of its channels
  const char *Layout;    // FFmpeg's name of the same layout
};

const TSink Stereo{"chan2", 2, "front-left,front-right", "stereo"};
const TSink Quad{"chan4", 4, "front-left,front-right,rear-left,rear-right", "quad"};
const TSink Surround51{"chan6", 6, "front-left,front-right,front-center,lfe,rear-left,rear-right", "5.1"};
const TSink Surround71{"chan8", 8,
                       "front-left,front-right,front-center,lfe,rear-left,rear-right,side-left,side-right",
                       "7.1"};

// A tone per channel, each at its own frequency and level, so that a channel swapped, mixed
// into another or turned up or down shows.
std::string Tones(int channels, const char *layout, double seconds, int first = 0) {
  std::string expressions;
  for (int c = 0; c < channels; ++c) {
    int k = first + c;
    char tone[96];
    std::snprintf(tone, sizeof tone, "%s%.3f*sin(2*PI*%d*t)", c ? "|" : "", 0.3 * std::pow(0.82, k),
                  250 + 130 * k);
    expressions += tone;
  }
  char args[64];
  std::snprintf(args, sizeof args, ":s=%d:c=%s:d=%.1f", Rate, layout, seconds);
  return "-f lavfi -i 'aevalsrc=" + expressions + args + "'";
}

std::string ToneFile(const std::string &name, int channels, const char *layout) {
  return test::MediaFile(name + ".wav", Tones(channels, layout, FileSeconds) + " -c:a pcm_s16le");
}

// The two parts of a broadcast, one PID: stereo, then 5.1.
struct TBroadcast {
  std::string File, StereoPart, SurroundPart;
};
TBroadcast StereoThenSurround() {
  TBroadcast b;
  b.StereoPart =
      test::MediaFile("channels-part-stereo.ts", Tones(2, "stereo", FileSeconds) + " -c:a ac3 -b:a 448k");
  b.SurroundPart = test::MediaFile("channels-part-51.ts", Tones(6, "5.1(side)", FileSeconds, 2) +
                                                              " -c:a ac3 -b:a 448k -output_ts_offset " +
                                                              std::to_string(FileSeconds));
  b.File = test::TempDir("channels") + "/stereo-then-51.ts";
  test::RunCommand("cat '" + b.StereoPart + "' '" + b.SurroundPart + "' > '" + b.File + "'");
  return b;
}

double Decibels(double rms) { return 20.0 * std::log10(std::max(rms, 1e-3) / 32768.0); }

using TLevels = std::vector<double>;

// Interleaved 16-bit samples of `channels` channels.
std::vector<int16_t> ReadRaw(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), {});
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// The sample frames of the 10 ms windows in which some channel sounds, joined: what was
// heard, without the silence before and after it nor a dropout of a busy machine.
std::vector<int16_t> Heard(const std::vector<int16_t> &samples, int channels) {
  size_t window = size_t(Rate / WindowsPerSecond) * size_t(channels);
  std::vector<int16_t> heard;
  for (size_t at = 0; at + window <= samples.size(); at += window) {
    bool sounds = false;
    for (int c = 0; c < channels && !sounds; ++c) {
      double sum = 0;
      for (size_t i = at + size_t(c); i < at + window; i += size_t(channels)) sum += double(samples[i]) * samples[i];
      sounds = Decibels(std::sqrt(sum / double(window / size_t(channels)))) > HeardLevel;
    }
    if (sounds) heard.insert(heard.end(), samples.begin() + long(at), samples.begin() + long(at + window));
  }
  return heard;
}

// Each channel's level over the share [from, to) of the frames.
TLevels Levels(const std::vector<int16_t> &samples, int channels, double from, double to) {
  size_t frames = samples.size() / size_t(channels);
  size_t first = size_t(double(frames) * from), last = size_t(double(frames) * to);
  TLevels levels;
  for (int c = 0; c < channels; ++c) {
    double sum = 0;
    for (size_t f = first; f < last; ++f) {
      double v = samples[f * size_t(channels) + size_t(c)];
      sum += v * v;
    }
    levels.push_back(Decibels(last > first ? std::sqrt(sum / double(last - first)) : 0.0));
  }
  return levels;
}

// ffmpeg's decode of a file in the layout of the sink (or through `filter`), over its middle.
TLevels Reference(const std::string &file, const TSink &sink, const std::string &filter) {
  std::string raw = test::TempDir("channels-ref") + "/decoded.raw";
  std::string af = filter.empty() ? std::string("aformat=channel_layouts=") + sink.Layout : filter;
  int status = 0;
  std::string out = test::RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + file + "' -af '" +
                                         af + "' -ar " + std::to_string(Rate) + " -f s16le '" + raw + "' 2>&1",
                                     &status);
  EXPECT_EQ(status, 0) << out;
  return Levels(ReadRaw(raw), sink.Channels, 0.15, 0.85);
}

void Print(const char *what, const TLevels &levels) {
  std::printf("    %-9s", what);
  for (double level : levels) std::printf(" %7.1f", level);
  std::printf("\n");
}

// A played channel is as loud as ffmpeg decodes it; one that ffmpeg leaves silent stays so.
void ExpectLevels(const TLevels &heard, const TLevels &decoded) {
  ASSERT_EQ(heard.size(), decoded.size());
  for (size_t c = 0; c < heard.size(); ++c) {
    SCOPED_TRACE("channel " + std::to_string(c));
    if (decoded[c] > SilenceFloor)
      EXPECT_NEAR(heard[c], decoded[c], Tolerance);
    else
      EXPECT_LT(heard[c], SilenceFloor);
  }
}

struct TChannelCase {
  const char *Name;
  std::string File;
  const TSink *Sink;
  // ffmpeg's filter that gives what the sink should hear, when it is not the conversion to
  // the sink's layout.
  std::string Filter;
  // The stereo and 5.1 parts of a broadcast: each is held against its own decode.
  const TBroadcast *Parts = nullptr;
  // Played faster at the same pitch, through SoundTouch.
  double Speed = 1.0;
};

class ChannelFidelityTest : public testing::Test {
protected:
  void SetUp() override {
    test::PreparePlayback();
    server = std::make_unique<test::TOwnSoundServer>(Stereo.Name);
    ASSERT_TRUE(server->Start()) << "PulseAudio could not be started: " << server->Log();
    for (const TSink *sink : {&Quad, &Surround51, &Surround71}) {
      int status = 0;
      std::string out = test::RunCommand(std::string("pactl load-module module-null-sink sink_name=") + sink->Name +
                                             " channels=" + std::to_string(sink->Channels) +
                                             " channel_map=" + sink->Map +
                                             " sink_properties=device.description=" + sink->Name + " 2>&1",
                                         &status);
      ASSERT_EQ(status, 0) << out;
      keepers.push_back(test::KeepSinkAwake(sink->Name, test::TempDir(std::string("keeper-") + sink->Name) + "/log"));
    }
    player.DisableDisplay = true;
    player.SetAudioDriver("pulseaudio");
  }
  void TearDown() override {
    player.Stop(true);
    for (int keeper : keepers) test::StopServer(keeper);
    server.reset();
    RestartSDL();
  }
  // SDL reads the default sink and the sinks' channels when it starts.
  static void RestartSDL() {
    if (TSDLLoader *loader = TSDLLoader::Existing(); loader && loader->Started()) loader->Leave(nullptr);
  }
  void UseSink(const TSink &sink) {
    test::RunCommand(std::string("pactl set-default-sink ") + sink.Name);
    RestartSDL();
  }
  // What the sink heard of the file, channel by channel.
  std::vector<int16_t> PlayAndRecord(const std::string &file, const TSink &sink) {
    std::string monitor = std::string(sink.Name) + ".monitor";
    std::string raw = test::TempDir("channels-rec") + "/heard.raw";
    int recorder = test::StartServer({"parec", "--device=" + monitor, "--raw", "--format=s16le",
                                      "--rate=" + std::to_string(Rate), "--channels=" + std::to_string(sink.Channels),
                                      std::string("--channel-map=") + sink.Map, "--latency-msec=20", raw},
                                     raw + ".log");
    // The whole sound is recorded: the monitor's silence comes in once parec has connected.
    EXPECT_TRUE(test::WaitUntil(
        [&] {
          std::error_code error;
          return std::filesystem::file_size(raw, error) > 0 && !error;
        },
        5000));
    EXPECT_TRUE(player.Open(file, 0, false)) << player.LastErrorMessage();
    EXPECT_TRUE(events.WaitForState(psEnd, ++ends, 20000));
    // Until what the device still held has been heard, and a quarter second of silence after.
    size_t frameBytes = size_t(sink.Channels) * 2;
    test::WaitUntil(
        [&] {
          std::vector<int16_t> samples = ReadRaw(raw);
          std::vector<int16_t> tail(samples.end() - long(std::min(samples.size(), size_t(Rate / 4) * sink.Channels)),
                                    samples.end());
          return samples.size() * 2 >= frameBytes * Rate / 4 && Heard(tail, sink.Channels).empty() &&
                 !Heard(samples, sink.Channels).empty();
        },
        5000);
    test::StopServer(recorder);
    player.Stop(true);
    return ReadRaw(raw);
  }

  // Started after the suite's own: everything connects to this one from then on.
  std::unique_ptr<test::TOwnSoundServer> server;
  std::vector<int> keepers;
  TZIVadaru player;
  test::TPlayerEvents events{player};
  int ends = 0;
};

TEST_F(ChannelFidelityTest, EveryChannelAsDecoded) {
  std::string mono = ToneFile("channels-mono", 1, "mono");
  std::string stereo = ToneFile("channels-stereo", 2, "stereo");
  std::string side51 = ToneFile("channels-51side", 6, "5.1(side)");
  std::string surround71 = ToneFile("channels-71", 8, "7.1");
  TBroadcast broadcast = StereoThenSurround();
  // The sound server plays a mono stream on each of its speakers at the stream's level.
  const std::string monoOnBoth = "pan=stereo|c0=c0|c1=c0";
  const TChannelCase cases[] = {
      {"mono on stereo", mono, &Stereo, monoOnBoth},
      {"stereo on stereo", stereo, &Stereo, ""},
      {"5.1(side) on stereo", side51, &Stereo, ""},
      {"7.1 on stereo", surround71, &Stereo, ""},
      {"stereo then 5.1 on stereo", broadcast.File, &Stereo, "", &broadcast},
      {"stereo on quad", stereo, &Quad, ""},
      {"5.1(side) on quad", side51, &Quad, ""},
      {"stereo on 5.1", stereo, &Surround51, ""},
      {"5.1(side) on 5.1", side51, &Surround51, ""},
      {"7.1 on 5.1", surround71, &Surround51, ""},
      {"stereo then 5.1 on 5.1", broadcast.File, &Surround51, "", &broadcast},
      {"stereo on 7.1", stereo, &Surround71, ""},
      {"5.1(side) on 7.1", side51, &Surround71, ""},
      {"7.1 on 7.1", surround71, &Surround71, ""},
      {"7.1 on 7.1, 1.5 times as fast", surround71, &Surround71, "", nullptr, 1.5},
  };
  const TSink *current = nullptr;
  for (const TChannelCase &c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Sink != current) UseSink(*(current = c.Sink));
    player.SyncType = c.Speed != 1.0 ? syncExternal : syncAudio;
    player.PlaybackSpeed = c.Speed;
    std::vector<int16_t> heard = Heard(PlayAndRecord(c.File, *c.Sink), c.Sink->Channels);
    ASSERT_FALSE(heard.empty()) << "nothing was heard";
    // All of it, at the speed asked for.
    double seconds = (c.Parts ? 2 * FileSeconds : FileSeconds) / c.Speed;
    EXPECT_NEAR(double(heard.size()) / c.Sink->Channels / Rate, seconds, 0.25);
    std::printf("  %s (dB of full scale, channel by channel)\n", c.Name);
    if (c.Parts) {
      // Away from the start, the switch and the end of what was heard.
      TLevels first = Levels(heard, c.Sink->Channels, 0.08, 0.42);
      TLevels second = Levels(heard, c.Sink->Channels, 0.58, 0.92);
      TLevels firstDecoded = Reference(c.Parts->StereoPart, *c.Sink, c.Filter);
      TLevels secondDecoded = Reference(c.Parts->SurroundPart, *c.Sink, c.Filter);
      Print("stereo", firstDecoded);
      Print("  heard", first);
      Print("5.1", secondDecoded);
      Print("  heard", second);
      ExpectLevels(first, firstDecoded);
      ExpectLevels(second, secondDecoded);
    } else {
      TLevels levels = Levels(heard, c.Sink->Channels, 0.15, 0.85);
      TLevels decoded = Reference(c.File, *c.Sink, c.Filter);
      Print("decoded", decoded);
      Print("  heard", levels);
      ExpectLevels(levels, decoded);
    }
  }
}

// The 7.1 output of SDL's PulseAudio driver is a stream of the player's own: when its server
// dies it is lost as SDL's devices are, the playback goes on without sound, and it opens again
// on the server that comes back.
TEST_F(ChannelFidelityTest, An8ChannelOutputLostWithItsServerOpensAgain) {
  std::string file = test::MediaFile("channels-71-long.wav", Tones(8, "7.1", 3 * FileSeconds) + " -c:a pcm_s16le");
  UseSink(Surround71);
  test::TLogCapture log;
  ASSERT_TRUE(player.Open(file, 0, false)) << player.LastErrorMessage();
  ASSERT_TRUE(events.WaitForState(psPlay));
  ASSERT_TRUE(log.WaitFor("PulseAudio stream of its own"));
  server->Kill();
  EXPECT_TRUE(log.WaitFor("lost", 10000));
  ASSERT_TRUE(server->Start()) << server->Log();
  EXPECT_TRUE(log.WaitFor("opened again", 10000));
  // Heard again, on the one sink the new server has.
  test::TSinkRecorder recorder(Stereo.Name);
  EXPECT_TRUE(test::WaitUntil(
      [&] {
        auto [begin, end] = test::SoundSpan(recorder.Samples(), test::TSinkRecorder::Rate, 1000.0);
        return begin < end;
      },
      10000));
  EXPECT_TRUE(events.WaitForState(psEnd, 1, 20000));
  player.Stop(true);
}

} // namespace
} // namespace ziv
