// The information text of real inputs, held against what ffprobe says about the same inputs:
// its numbers (-show_format -show_streams) and the media libraries' own dump, which the text
// follows line for line apart from its own first lines, duration line and stream lines.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include <gtest/gtest.h>

#include "binding/MyUtils.h"
#include "inspect/FFDecode.h"
#include "tests/inspect/InspectTests.h"

namespace ziv {
namespace {

using namespace inspecttest;
using TProbe = std::map<std::string, std::string>;

// ffprobe writes '.' whatever the locale: compare in the C locale here, and show the user's
// separator in a child run with a locale of its own (TheUsersDecimalSeparatorIsShown).
const bool InCLocale = [] {
  if (!std::getenv("LUMACAP_KEEP_LOCALE")) ::setenv("LC_ALL", "C", 1);
  return true;
}();

const char *NotAvailable = "N/A";

std::string Value(const TProbe &probe, const std::string &key) {
  auto it = probe.find(key);
  return it == probe.end() ? NotAvailable : it->second;
}

// ffprobe's seconds ("2.023000") as a clock text rounded to the millisecond.
std::string Clock(const std::string &seconds) {
  size_t dot = seconds.find('.');
  int64_t us = std::stoll(seconds.substr(0, dot)) * 1000000;
  if (dot != std::string::npos) us += std::stoll((seconds.substr(dot + 1) + "000000").substr(0, 6));
  int64_t ms = (us + 500) / 1000, s = ms / 1000;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2lld:%.2lld:%.2lld.%.3lld", (long long)(s / 3600),
                (long long)(s / 60 % 60), (long long)(s % 60), (long long)(ms % 1000));
  return buf;
}

std::string DurationLine(const TProbe &probe) {
  std::string duration = Value(probe, "format.duration"), start = Value(probe, "format.start_time"),
              rate = Value(probe, "format.bit_rate");
  std::string line = "Duration: " + (duration == NotAvailable ? duration : Clock(duration));
  if (start != NotAvailable) line += ", start: " + start;
  bool hasRate = rate != NotAvailable && std::stoll(rate) > 0;
  return line + ", bitrate: " +
         (hasRate ? std::to_string(std::stoll(rate) / 1000) + " kb/s" : NotAvailable);
}

// The dump's "  Stream #0:1[0x2](und): Video: ..." in this text's form: the stream index
// alone, the time base after the identifier and language, start and duration at the end.
std::string StreamLineFromDump(const std::string &body, const TProbe &probe) {
  size_t number = body.find(':') + 1;
  size_t idEnd = body.find_first_not_of("0123456789", number);
  size_t codec = body.find(": ", idEnd);
  std::string index = body.substr(number, idEnd - number);
  std::string key = "streams.stream." + index + ".";
  std::string line = "  Stream #" + index + body.substr(idEnd, codec - idEnd) + ", " +
                     Value(probe, key + "time_base") + body.substr(codec);
  std::string start = Value(probe, key + "start_time"), duration = Value(probe, key + "duration");
  if (start != NotAvailable) line += ", start: " + start;
  if (duration != NotAvailable) line += ", duration: " + Clock(duration);
  return line;
}

// What the text must read, made from ffprobe's dump: its header becomes the name, format and
// size lines, its duration line is rebuilt from ffprobe's numbers, the chapter and side-data
// headings go, and blocks lose the dump's extra indent.
std::vector<std::string> ExpectedLines(const std::string &name, const char *format) {
  TProbe probe = Probe(name, format);
  std::vector<std::string> expected;
  bool inChapters = false;
  size_t skipDeeperThan = std::string::npos;
  for (const std::string &line : ProbeDump(name, format)) {
    size_t indent = line.find_first_not_of(' ');
    std::string body = line.substr(std::min(indent, line.size()));
    if (skipDeeperThan != std::string::npos && indent > skipDeeperThan) continue;
    skipDeeperThan = std::string::npos;
    if (body.starts_with("Input #")) {
      std::string size = Value(probe, "format.size");
      expected.push_back("File Name: " + name);
      expected.push_back("Format Name: " + Value(probe, "format.format_name"));
      expected.push_back("Format Long Name: " + Value(probe, "format.format_long_name"));
      expected.push_back("File Size: " +
                         FormatFileSize(size == NotAvailable ? 0 : std::stoll(size)));
    } else if (body.starts_with("Duration: ")) {
      expected.push_back(DurationLine(probe));
    } else if (body == "Chapters:") {
      inChapters = true;
    } else if (body == "Side data:") {
      skipDeeperThan = indent;
    } else if (body.starts_with("Stream #")) {
      inChapters = false;
      expected.push_back(StreamLineFromDump(body, probe));
    } else if (body.starts_with("Program ") || body == "No Program") {
      inChapters = false;
      expected.push_back(line.substr(2));
    } else if (inChapters && body.starts_with("Chapter #")) {
      expected.push_back("Chapter #" + body.substr(body.find(':') + 1));
    } else {
      expected.push_back(line.substr(inChapters ? 4 : 2));
    }
  }
  return expected;
}

// Takes the ", N tbc" part out of a stream line (the dump of this library version no longer
// shows it); false when there is none.
bool TakeCodecTimeBase(std::string &line) {
  size_t word = line.find(" tbc");
  if (word == std::string::npos) return false;
  size_t comma = line.rfind(", ", word);
  line.erase(comma, word + 4 - comma);
  return true;
}

class InfoText : public testing::TestWithParam<TInputCase> {
protected:
  void SetUp() override { test::LoadPlayerLibraries(); }
};

TEST_P(InfoText, FollowsTheLibrariesOwnDump) {
  const TInputCase &c = GetParam();
  std::string name = c.Name();
  TInput input = OpenInput(name, c.Format);
  ASSERT_TRUE(input);
  TFFDecoder decoder;
  decoder.AttachContext(input.get());
  std::vector<std::string> lines = SplitLines(decoder.FileInfoText());
  std::vector<std::string> expected = ExpectedLines(name, c.Format);
  TProbe probe = Probe(name, c.Format);

  for (std::string &line : lines) {
    if (!line.starts_with("  Stream #")) continue;
    std::string index = line.substr(10, line.find_first_of("[(,") - 10);
    bool video = Value(probe, "streams.stream." + index + ".codec_type") == "video";
    // Only video streams tell their rates and time bases; this text adds the codec's.
    EXPECT_EQ(TakeCodecTimeBase(line), video) << line;
    if (!video) {
      for (const char *word : {" fps", " tbr", " tbn"})
        EXPECT_EQ(line.find(word), std::string::npos) << line;
    }
  }
  for (size_t i = 0; i < std::max(lines.size(), expected.size()); ++i)
    EXPECT_EQ(i < lines.size() ? lines[i] : "(none)", i < expected.size() ? expected[i] : "(none)")
        << "line " << i;
}

INSTANTIATE_TEST_SUITE_P(Inputs, InfoText, testing::ValuesIn(InputCases), [](const auto &info) {
  std::string name = info.param.What;
  std::replace(name.begin(), name.end(), ' ', '_');
  return name;
});

// Lines that the comparison with the dump does not pin down, or pins down only indirectly.
TEST(InfoTextFacts, LinesOfTheTestInputs) {
  test::LoadPlayerLibraries();
  struct TCase {
    std::string (*Name)();
    const char *Format;
    std::vector<std::string> Present, Absent;
  };
  const TCase cases[] = {
      {Mp4File,
       nullptr,
       {"Metadata:", "  title           : Test clip", "  artist          : Lumacap"},
       {}},
      {MatroskaFile,
       nullptr,
       {"  COMMENT         : first line", "                  : second line",
        "Chapter #0: start 0.000000, end 1.000000", "Chapter #1: start 1.000000, end 2.000000",
        "    title           : Closing"},
       {"No Program"}},
      // The shared video stream is shown under both programs; the third stream is listed by
      // none, yet the programs list three indexes in all, so there is no "No Program" line.
      {SharedProgramsFile, nullptr, {"Program 10 ", "Program 20 "}, {"No Program"}},
      {SeparateProgramsFile, nullptr, {"No Program"}, {}},
      {WavFile, nullptr, {"Duration: 00:00:01.500, bitrate: 706 kb/s"}, {}},
      {TestPattern,
       "lavfi",
       {"File Name: " + TestPattern(), "Format Name: lavfi", "File Size: 0 Byte",
        "Duration: N/A, start: 0.000000, bitrate: N/A"},
       {"Metadata:"}},
  };
  for (const TCase &c : cases) {
    std::string name = c.Name();
    TInput input = OpenInput(name, c.Format);
    ASSERT_TRUE(input);
    std::vector<std::string> lines = SplitLines(JoinLines(FileInfoLines(input.get())));
    auto has = [&](const std::string &l) {
      return std::find(lines.begin(), lines.end(), l) != lines.end();
    };
    for (const std::string &l : c.Present)
      EXPECT_TRUE(has(l)) << name << ": no line \"" << l << "\"";
    for (const std::string &l : c.Absent) EXPECT_FALSE(has(l)) << name << ": line \"" << l << "\"";
  }
}

TEST(InfoTextFacts, ProgramsShowTheirStreamsAndTheRestFollows) {
  test::LoadPlayerLibraries();
  TInput input = OpenInput(SharedProgramsFile());
  ASSERT_TRUE(input);
  std::vector<std::string> heads;
  for (const std::string &line : FileInfoLines(input.get()))
    if (line.starts_with("Program") || line.starts_with("No Program") ||
        line.starts_with("  Stream #"))
      heads.push_back(line.substr(0, line.find_first_of("[,")));
  EXPECT_EQ(heads, (std::vector<std::string>{"Program 10 ", "  Stream #0", "  Stream #1",
                                             "Program 20 ", "  Stream #0", "  Stream #2"}));

  input = OpenInput(SeparateProgramsFile());
  ASSERT_TRUE(input);
  heads.clear();
  for (const std::string &line : FileInfoLines(input.get()))
    if (line.starts_with("Program") || line.starts_with("No Program") ||
        line.starts_with("  Stream #"))
      heads.push_back(line.substr(0, line.find_first_of("[,")));
  EXPECT_EQ(heads, (std::vector<std::string>{"Program 10 ", "  Stream #0", "Program 20 ",
                                             "  Stream #1", "No Program", "  Stream #2"}));
}

TEST(InfoTextFacts, ANamedProgramAndAStreamIndexTheInputLacks) {
  test::LoadPlayerLibraries();
  TInput input = OpenInput(WavFile());
  ASSERT_TRUE(input);
  AVProgram *program = av_new_program(input.get(), 7);
  ASSERT_NE(program, nullptr);
  av_dict_set(&program->metadata, "name", "Seven", 0);
  av_program_add_stream_index(input.get(), 7, 0);
  av_program_add_stream_index(input.get(), 7, 0); // listed once only
  // A damaged input may name streams it does not have; the library refuses to add one, so
  // the list is made longer by hand.
  auto *indexes =
      static_cast<unsigned *>(av_realloc_array(program->stream_index, 2, sizeof(unsigned)));
  ASSERT_NE(indexes, nullptr);
  indexes[1] = 42;
  program->stream_index = indexes;
  program->nb_stream_indexes = 2;

  std::vector<std::string> heads;
  for (const std::string &line : FileInfoLines(input.get()))
    if (!line.starts_with("Duration") && !line.starts_with("File") && !line.starts_with("Format") &&
        line.find("encoder") == std::string::npos)
      heads.push_back(line.substr(0, line.find(',')));
  EXPECT_EQ(heads, (std::vector<std::string>{"Metadata:", "Program 7 Seven", "  Metadata:",
                                             "    name            : Seven", "  Stream #0"}));
}

TEST(InfoTextFacts, CodecTimeBaseOfH264) {
  test::LoadPlayerLibraries();
  TInput input = OpenInput(Mp4File());
  ASSERT_TRUE(input);
  TLines lines;
  StreamLine(lines, input.get(), 0);
  ASSERT_FALSE(lines.empty());
  // Two fields per frame in the codec's clock, as the codec context keeps it.
  EXPECT_NE(lines[0].find(", 25 fps, 25 tbr, 12800 tbn, 50 tbc (default), start: 0.000000, "
                          "duration: 00:00:02.000"),
            std::string::npos)
      << lines[0];
}

// Run as a child with a German numeric locale: prints the texts the parent checks.
TEST(InfoTextLocale, DISABLED_PrintTexts) {
  test::LoadPlayerLibraries();
  for (std::string name : {MatroskaFile(), SeparateProgramsFile()}) {
    TInput input = OpenInput(name);
    ASSERT_TRUE(input);
    std::printf("%s", JoinLines(FileInfoLines(input.get())).c_str());
  }
}

TEST(InfoTextLocale, TheUsersDecimalSeparatorIsShown) {
  // Make the files before the child needs them.
  MatroskaFile();
  SeparateProgramsFile();
  std::string locales = test::TempDir("inspect-locale");
  int status = 0;
  std::string out =
      test::RunCommand("localedef -i de_DE -f UTF-8 '" + locales + "/de_DE.UTF-8' 2>&1", &status);
  if (status != 0) GTEST_SKIP() << "no German locale can be made here: " << out;
  char self[PATH_MAX] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::string leaks =
      (std::filesystem::path(__FILE__).parent_path() / "locale-leaks.supp").string();
  std::string text = test::RunCommand("LOCPATH='" + locales +
                                          "' LC_ALL=de_DE.UTF-8 LUMACAP_KEEP_LOCALE=1 "
                                          "LSAN_OPTIONS=suppressions='" +
                                          leaks + "' '" + self +
                                          "' --gtest_also_run_disabled_tests "
                                          "--gtest_filter=InfoTextLocale.DISABLED_PrintTexts",
                                      &status);
  ASSERT_EQ(status, 0) << text;
  for (const char *piece :
       {"Chapter #1: start 1,000000, end 2,000000", "29,97 fps, 29,97 tbr, 90k tbn, 59,94 tbc",
        ", start: 1,4", "Duration: 00:00:01.019, start: 1,4",
        // Library texts keep their own dots.
        "ENCODER         : Lavf59."})
    EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
  size_t size = text.find("File Size: ");
  ASSERT_NE(size, std::string::npos);
  EXPECT_NE(text.substr(size, text.find('\n', size) - size).find(','), std::string::npos) << text;
}

} // namespace
} // namespace ziv
