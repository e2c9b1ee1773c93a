#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "options/FFmpegOpt.h"

namespace ziv {
namespace {

struct TSplitCase {
  const char *Text;
  std::vector<std::string> Arguments;
};

// Backslashes and quotes are written raw here so that the count in each case is the count the
// splitter sees.
const TSplitCase SplitCases[] = {
    {"", {}},
    {" \t ", {}},
    {"a b\tc", {"a", "b", "c"}},
    {"  \t-fflags   nobuffer\t\t", {"-fflags", "nobuffer"}},
    {R"(-metadata "title=a b" x)", {"-metadata", "title=a b", "x"}},
    {R"(-vf "scale=640:480,  hflip")", {"-vf", "scale=640:480,  hflip"}},
    {R"(pre"fix mid"post)", {"prefix midpost"}},
    {R"("")", {""}},
    {R"("" b)", {"", "b"}},
    // A backslash not followed by a quote is copied unchanged, also several and at the end.
    {R"(C:\dir\file x\\y end\\)", {R"(C:\dir\file)", R"(x\\y)", R"(end\\)"}},
    // 1, 2 and 3 backslashes before a quote.
    {R"(\"a)", {R"("a)"}},
    {R"(\\"a b")", {R"(\a b)"}},
    {R"(\\\"a b)", {R"(\"a)", "b"}},
    {R"("in \"quoted\" run")", {R"(in "quoted" run)"}},
    // A doubled quote inside a run ends it; only at the very end of the text is it one quote.
    {R"("a""b c")", {"ab c"}},
    {R"("abc"")", {R"(abc")"}},
    {R"("unterminated run)", {"unterminated run"}},
    {"-name \xc3\xbc\xc3\xa9 -x", {"-name", "\xc3\xbc\xc3\xa9", "-x"}},
};

TEST(SplitArguments, TableOfCases) {
  for (const TSplitCase &c : SplitCases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(SplitArguments(c.Text), c.Arguments);
  }
}

TEST(SplitArguments, CountsCoverTheArgumentsAndAClosingEmptyEntry) {
  for (const TSplitCase &c : SplitCases) {
    SCOPED_TRACE(c.Text);
    size_t characters = 99, arguments = 99;
    SplitArguments(c.Text, nullptr, nullptr, characters, arguments);
    size_t expectedCharacters = 0;
    for (const std::string &a : c.Arguments) expectedCharacters += a.size() + 1;
    EXPECT_EQ(characters, expectedCharacters);
    ASSERT_EQ(arguments, c.Arguments.size() + 1);

    // The filling pass writes exactly what the counting pass announced.
    std::vector<char *> argv(arguments + 1, nullptr);
    std::vector<char> buffer(characters + 1, '#');
    size_t filledCharacters = 0, filledArguments = 0;
    SplitArguments(c.Text, argv.data(), buffer.data(), filledCharacters, filledArguments);
    EXPECT_EQ(filledCharacters, characters);
    EXPECT_EQ(filledArguments, arguments);
    EXPECT_EQ(buffer[characters], '#');
    ASSERT_NE(argv[arguments - 1], nullptr);
    EXPECT_STREQ(argv[arguments - 1], "");
    EXPECT_EQ(argv[arguments], nullptr);
  }
}

} // namespace
} // namespace ziv
