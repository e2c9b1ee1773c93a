// Subtitle files: which files beside an input are taken, in which order and with which
// language, and what reading one whole gives.
#include <fstream>

#include <gtest/gtest.h>

#include "player/video/SubtitleFile.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

// Both tests write small files into a directory of their own and compare what the subtitle code
// returns with fixed expectations. The first uses mostly empty files, since only names matter
// there, and looks them up from several spellings of an input. The second writes the same two
// lines in three formats and expects equal times from each.
void Touch(const std::string &path, const std::string &text = "") { std::ofstream(path) << text; }

TEST(SubtitleFileTest, FilesBesideALocalInputAreFoundByItsName) {
  test::LoadPlayerLibraries();
  std::string dir = test::TempDir("subtitle-names");
  // Five of these belong to clip.mkv. The rest each miss by one thing: two parts before the
  // extension, an overlong language, no dot after the stem, another stem, a foreign extension, or
  // an upper-case one.
  for (const char *name : {"clip.mkv", "clip.srt", "clip.ssa", "clip.en.srt", "clip.pt-BR.ass",
                           "clip.de.ssa", "clip.too.many.srt", "clip.averylonglanguage.srt",
                           "clipper.srt", "other.srt", "clip.en.txt", "clip.SRT"})
    Touch(dir + "/" + name);
  Touch(dir + "/lonely.mkv");
  struct TCase {
    std::string Input;
    std::vector<std::pair<std::string, std::string>> Expected; // file name, language
  };
  // Order counts, as results are compared by position: files without a language come first, then
  // the others by language.
  const TCase cases[] = {
      {dir + "/clip.mkv",
       {{"clip.srt", ""}, {"clip.ssa", ""}, {"clip.de.ssa", "de"}, {"clip.en.srt", "en"},
        {"clip.pt-BR.ass", "pt-BR"}}},
      {"file:" + dir + "/clip.mkv",
       {{"clip.srt", ""}, {"clip.ssa", ""}, {"clip.de.ssa", "de"}, {"clip.en.srt", "en"},
        {"clip.pt-BR.ass", "pt-BR"}}},
      {dir + "/lonely.mkv", {}},
      // Not a local file: an address, a file that is not there, a folder.
      {"http://127.0.0.1:9/" + dir + "/clip.mkv", {}},
      {dir + "/missing.mkv", {}},
      {dir, {}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Input);
    std::vector<TSubtitleFileName> found = SubtitleFilesBeside(c.Input);
    ASSERT_EQ(found.size(), c.Expected.size());
    for (size_t i = 0; i < found.size(); ++i) {
      // The path comes back plain even when the input was given with the file: prefix.
      EXPECT_EQ(found[i].Path, dir + "/" + c.Expected[i].first);
      EXPECT_EQ(found[i].Language, c.Expected[i].second);
    }
  }
}

TEST(SubtitleFileTest, AFileIsReadWholeIntoItsEvents) {
  test::LoadPlayerLibraries();
  std::string dir = test::TempDir("subtitle-read");
  // Times are chosen to agree across the formats: 00:00:02,500 here, 00:02.500 in WebVTT and
  // 0:00:02.50 in ASS are all 2500 ms.
  Touch(dir + "/two.srt", "1\n00:00:01,000 --> 00:00:02,500\nOne\n\n2\n00:01:00,000 --> 00:01:01,000\nTwo\n\n");
  Touch(dir + "/two.vtt", "WEBVTT\n\n00:01.000 --> 00:02.500\nOne\n\n01:00.000 --> 01:01.000\nTwo\n\n");
  Touch(dir + "/two.ass",
        "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize\n"
        "Style: Default,Sans,20\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, "
        "MarginR, MarginV, Effect, Text\nDialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,One\n"
        "Dialogue: 0,0:01:00.00,0:01:01.00,Default,,0,0,0,,Two\n");
  const std::pair<const char *, const char *> cases[] = {
      {"two.srt", "subrip"}, {"two.vtt", "webvtt"}, {"two.ass", "ass"}};
  for (const auto &[name, codec] : cases) {
    SCOPED_TRACE(name);
    TSubtitleFileContent content;
    // An empty string means success; otherwise the returned text shows in the failure.
    ASSERT_EQ(ReadSubtitleFile(dir + "/" + name, content), "");
    EXPECT_EQ(content.Codec, codec);
    EXPECT_FALSE(content.Header.empty());
    ASSERT_EQ(content.Events.size(), 2u);
    EXPECT_EQ(content.Events[0].StartMs, 1000);
    // 2500 - 1000: the event holds a length, not an end time.
    EXPECT_EQ(content.Events[0].DurationMs, 1500);
    EXPECT_EQ(content.Events[1].StartMs, 60000);
    EXPECT_EQ(content.Events[1].DurationMs, 1000);
    // Searched for, not compared whole, so other text around the line is accepted.
    EXPECT_NE(content.Events[1].Text.find("Two"), std::string::npos);
  }
}

} // namespace
} // namespace ziv
