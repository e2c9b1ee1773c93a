// Files cut in half and files with bytes overwritten in the middle, of several container
// kinds, made from real clips: the open fails with a clear error, or what can be played is
// played to psEnd. Never a crash or a hang (run under AddressSanitizer too).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include <ostream>

#include <gtest/gtest.h>

#include "tests/faults/FaultSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PlayerEvents.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

using faults::MillisecondsSince;

enum TDamage { dmTruncated, dmCorrupted };
void PrintTo(TDamage d, std::ostream *out) { *out << (d == dmTruncated ? "truncated" : "corrupted"); }

struct TClipKind {
  const char *Name;      // test name and file name
  const char *Extension; // what the file is called; the player probes the contents
  const char *Args;      // ffmpeg arguments for the clip
};

constexpr const char *Picture = "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 ";
constexpr const char *Sound = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 ";

const TClipKind ClipKinds[] = {
    {"Mp4FastStart", "mp4", "-c:v libx264 -preset ultrafast -c:a aac -movflags +faststart"},
    {"Mp4IndexAtEnd", "mp4", "-c:v libx264 -preset ultrafast -c:a aac"},
    {"MatroskaWithSubtitles", "mkv", "-c:v libx264 -preset ultrafast -c:a libopus -c:s srt"},
    {"WebM", "webm", "-c:v libvpx -deadline realtime -b:v 200k -c:a libvorbis"},
    {"MpegTs", "ts", "-c:v mpeg2video -c:a mp2"},
    {"Ogg", "ogg", "-c:v libtheora -c:a libvorbis"},
    {"Avi", "avi", "-c:v mpeg4 -c:a libmp3lame"},
    {"Wav", "wav", "-c:a pcm_s16le"},
    {"Mp3", "mp3", "-c:a libmp3lame"},
    {"Flac", "flac", "-c:a flac"},
};

// Test names and failure messages show the case by its name.
void PrintTo(const TClipKind &c, std::ostream *out) { *out << c.Name; }

bool HasPicture(const TClipKind &kind) {
  std::string ext = kind.Extension;
  return ext != "wav" && ext != "mp3" && ext != "flac";
}

std::string ClipArgs(const TClipKind &kind) {
  std::string args;
  std::string name = kind.Name;
  if (HasPicture(kind)) args += Picture;
  args += Sound;
  if (name == "MatroskaWithSubtitles") {
    std::string srt = test::TempDir("faults-srt") + "/cues.srt";
    std::string text = "1\n00:00:00,200 --> 00:00:01,000\nfirst cue\n\n"
                       "2\n00:00:01,100 --> 00:00:01,900\nsecond cue\n";
    faults::WriteBytes(srt, std::vector<char>(text.begin(), text.end()));
    args += "-i '" + srt + "' ";
  }
  return args + kind.Args;
}

// The damaged copy of the clip: the first half only, or a tenth of its bytes in the middle
// overwritten with fixed noise.
std::string DamagedCopy(const TClipKind &kind, TDamage damage) {
  std::string clip = test::MediaFile(std::string("faults-") + kind.Name + "." + kind.Extension,
                                     ClipArgs(kind));
  std::vector<char> bytes = faults::ReadBytes(clip);
  EXPECT_GT(bytes.size(), 1000u) << clip;
  if (damage == dmTruncated) {
    bytes.resize(bytes.size() / 2);
  } else {
    uint32_t noise = 0x2545F491u;
    for (size_t i = bytes.size() * 45 / 100; i < bytes.size() * 55 / 100; ++i) {
      noise = noise * 1664525u + 1013904223u;
      bytes[i] = char(noise >> 24);
    }
  }
  std::string path = test::TempDir(std::string("faults-damaged-") + kind.Name) + "/" +
                     (damage == dmTruncated ? "cut." : "noise.") + kind.Extension;
  faults::WriteBytes(path, bytes);
  return path;
}

class DamagedFileTest : public testing::TestWithParam<std::tuple<TClipKind, TDamage>> {
protected:
  void SetUp() override { test::PreparePlayback(); }
};

TEST_P(DamagedFileTest, FailsClearlyOrPlaysToTheEnd) {
  const TClipKind &kind = std::get<0>(GetParam());
  TDamage damage = std::get<1>(GetParam());
  std::string path = DamagedCopy(kind, damage);
  test::TLogCapture log;
  TZIVadaru player;
  test::TPlayerEvents events{player};
  player.DisableDisplay = true;
  player.SetAudioDriver("pulseaudio");
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(player.Open(path, 0, false)) << player.LastErrorMessage();
  ASSERT_TRUE(test::WaitUntil([&] { return events.FileOpens > 0 || events.OpenFails > 0; }, 15000))
      << "the open neither succeeded nor failed";
  if (events.OpenFails > 0) {
    std::printf("%s: the open failed: %s\n", path.c_str(), player.LastErrorMessage().c_str());
    EXPECT_FALSE(player.LastErrorMessage().empty());
    EXPECT_NE(player.LastErrorMessage().find(path), std::string::npos) << player.LastErrorMessage();
  } else {
    // Two seconds of media at most: the end comes well within the wait.
    EXPECT_TRUE(events.WaitForState(psEnd, 1, 20000)) << "no end after the damaged part";
    std::printf("%s: played to its end in %.0f ms\n", path.c_str(), MillisecondsSince(start));
  }
  start = std::chrono::steady_clock::now();
  player.Stop(true);
  EXPECT_LT(MillisecondsSince(start), 5000.0);
  EXPECT_EQ(player.Session, nullptr);
}

std::string CaseName(const testing::TestParamInfo<std::tuple<TClipKind, TDamage>> &info) {
  return std::string(std::get<0>(info.param).Name) +
         (std::get<1>(info.param) == dmTruncated ? "Truncated" : "Corrupted");
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedFileTest,
                         testing::Combine(testing::ValuesIn(ClipKinds),
                                          testing::Values(dmTruncated, dmCorrupted)),
                         CaseName);

} // namespace
} // namespace ziv
