// zivplay on damaged media, as a user runs it: every run either ends with status 0 having
// shown or played something, or ends with another status and a line that says why. Every
// log line reaches standard error and the log file, the last ones before the exit included.
// The files are clips made by ffmpeg with bytes overwritten by a fixed generator; each is run
// several times, since lines were lost at the end of some runs only.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

constexpr int RunsPerFile = 3;
// The logger's word that its ring was full and dropped the oldest lines.
const char *const LostLinesText = "log messages were lost";

struct TKind {
  const char *Name;
  const char *Extension;
  const char *Args;    // ffmpeg arguments of the clip
  const char *Demuxer; // the name in the demuxer's log prefix
};

#define ZIV_PICTURE "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 "
#define ZIV_SOUND "-f lavfi -i sine=frequency=440:duration=2 "
#define ZIV_SLOW_PICTURE "-f lavfi -i testsrc=size=160x120:rate=10:duration=2 "

const TKind Kinds[] = {
    {"Mp4", "mp4", ZIV_PICTURE ZIV_SOUND "-c:v libx264 -preset ultrafast -c:a aac",
     "mov,mp4,m4a,3gp,3g2,mj2"},
    {"Mov", "mov", ZIV_PICTURE ZIV_SOUND "-c:v libx264 -preset ultrafast -c:a aac",
     "mov,mp4,m4a,3gp,3g2,mj2"},
    {"Gif", "gif", ZIV_SLOW_PICTURE, "gif"},
    {"MatroskaOfPngs", "mkv", ZIV_SLOW_PICTURE "-c:v png", "matroska,webm"},
    {"WebM", "webm", ZIV_PICTURE ZIV_SOUND "-c:v libvpx -deadline realtime -b:v 200k -c:a libvorbis",
     "matroska,webm"},
};

void PrintTo(const TKind &kind, std::ostream *out) { *out << kind.Name; }

// Byte i is replaced when the generator's step for it falls on a multiple of Every.
struct TMutation {
  uint32_t Seed;
  uint32_t Every;
};

// Among them: files whose open fails after ten demuxer errors, files that open and hold no
// stream that can be played, files that play a few pictures only.
const TMutation Mutations[] = {{1, 50}, {2, 50}, {4, 50}, {5, 50}, {5, 500}};

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Mutated(const TKind &kind, const TMutation &m, const std::string &dir) {
  std::string clip = test::MediaFile(std::string("e2e-damaged.") + kind.Extension, kind.Args);
  std::string bytes = ReadFile(clip);
  EXPECT_GT(bytes.size(), 1000u) << clip;
  uint32_t x = m.Seed;
  for (char &byte : bytes) {
    x = x * 1664525u + 1013904223u;
    if ((x >> 8) % m.Every == 0) byte = char(x >> 24);
  }
  std::string path = dir + "/m-" + std::to_string(m.Seed) + "-" + std::to_string(m.Every) + "." +
                     kind.Extension;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// The lines of a text without their line ends (a log file ends its lines with "\r\n").
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Empty when both hold the same lines; otherwise where they part.
std::string Difference(const std::vector<std::string> &a, const std::vector<std::string> &b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  if (i == a.size() && i == b.size()) return {};
  return "standard error has " + std::to_string(a.size()) + " log lines, the file " +
         std::to_string(b.size()) + "; from line " + std::to_string(i + 1) + ": \"" +
         (i < a.size() ? a[i] : "(none)") + "\" against \"" + (i < b.size() ? b[i] : "(none)") + "\"";
}

// The demuxer's error lines as what they say and how often, whether a repeat was folded
// into " (repeated N times)" or not (folding depends on what other threads logged between).
std::map<std::string, int> DemuxerErrors(const std::vector<std::string> &lines,
                                         const std::string &demuxer) {
  static const std::regex folded("^(.*) \\(repeated ([0-9]+) times\\)$");
  std::map<std::string, int> count;
  std::string prefix = "[" + demuxer + " @ ";
  for (const std::string &line : lines) {
    size_t at = line.find(prefix);
    size_t error = line.find("] [Error] ");
    if (at == std::string::npos || error == std::string::npos) continue;
    std::string text = line.substr(error + 10);
    std::smatch m;
    if (std::regex_match(text, m, folded))
      count[m[1]] += std::atoi(m[2].str().c_str());
    else
      count[text] += 1;
  }
  return count;
}

// A JSON figure of the statistics line; -1 when missing.
long long Figure(const std::string &out, const std::string &key) {
  size_t at = out.find("\"" + key + "\": ");
  return at == std::string::npos ? -1 : std::atoll(out.c_str() + at + key.size() + 4);
}

class ZivplayDamagedMediaTest : public testing::TestWithParam<TKind> {
protected:
  void SetUp() override {
    test::EnsureDisplay();
    test::EnsureSoundServer();
  }
};

TEST_P(ZivplayDamagedMediaTest, EachRunShowsOrPlaysSomethingOrSaysWhyAndEveryLogLineArrives) {
  const TKind &kind = GetParam();
  std::string dir = test::TempDir(std::string("e2e-damaged-") + kind.Name);
  for (const TMutation &m : Mutations) {
    std::string input = Mutated(kind, m, dir);
    std::optional<std::map<std::string, int>> firstErrors;
    for (int run = 0; run < RunsPerFile; ++run) {
      std::string log = dir + "/run.log", err = dir + "/run.err";
      std::remove(log.c_str());
      int status = -1;
      // A damaged file may claim a picture lasts for minutes: the run ends after 5 s of it.
      std::string out = test::RunCommand("timeout 120 " ZIVPLAY_PROGRAM
                                         " --exit-at-end --duration 5 --stats --log-file '" +
                                             log + "' '" + input + "' 2>'" + err + "'",
                                         &status);
      std::vector<std::string> errLines = Lines(ReadFile(err));
      std::string what = input + ", run " + std::to_string(run + 1) + ", status " +
                         std::to_string(status) + "\n" + out + ReadFile(err);
      long long shown = Figure(out, "frames_shown"), heard = Figure(out, "audio_samples_played");
      if (status == 0) {
        EXPECT_TRUE(shown > 0 || heard > 0) << "success with nothing shown or heard: " << what;
      } else {
        EXPECT_EQ(status, 1) << what;
        ASSERT_FALSE(errLines.empty()) << what;
        const std::string &last = errLines.back();
        EXPECT_EQ(last.rfind("zivplay: ", 0), 0u) << "no line says why: " << what;
        EXPECT_GT(last.size(), 20u) << what;
      }
      // The log in standard error and the log file are the same lines, in the same order;
      // zivplay's own last line is not a log line.
      std::vector<std::string> logged;
      for (const std::string &line : errLines)
        if (line.rfind("zivplay: ", 0) != 0) logged.push_back(line);
      std::vector<std::string> filed = Lines(ReadFile(log));
      EXPECT_EQ(Difference(logged, filed), "") << what;
      // What was logged last before the exit arrived: the player's word on the end of the
      // input or on its failure.
      bool ended = false;
      for (const std::string &line : logged)
        ended = ended || line.find("reach end of file") != std::string::npos ||
                line.find("[TZIVadaru.zivplay] [Error]") != std::string::npos ||
                line.find("[TZIVadaru.zivplay] [Fatal]") != std::string::npos;
      EXPECT_TRUE(ended || status == 0) << what;
      // The demuxer reads the same file the same way each time: so are its errors, in each run
      // whose log kept every line. A burst of the decoders' errors can still fill the log's
      // ring on a busy machine, whose oldest lines then make room and a line says so.
      bool whole = std::none_of(logged.begin(), logged.end(), [](const std::string &line) {
        return line.find(LostLinesText) != std::string::npos;
      });
      if (!whole) continue;
      std::map<std::string, int> errors = DemuxerErrors(logged, kind.Demuxer);
      if (!firstErrors)
        firstErrors = errors;
      else
        EXPECT_EQ(errors, *firstErrors) << what;
    }
    if (firstErrors)
      std::printf("%s: %zu kinds of demuxer error\n", input.c_str(), firstErrors->size());
    else
      std::printf("%s: every run's log dropped lines\n", input.c_str());
  }
}

std::string KindName(const testing::TestParamInfo<TKind> &info) { return info.param.Name; }

INSTANTIATE_TEST_SUITE_P(Kinds, ZivplayDamagedMediaTest, testing::ValuesIn(Kinds), KindName);

} // namespace
} // namespace ziv
