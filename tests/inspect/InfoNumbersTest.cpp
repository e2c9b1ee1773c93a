// The number texts and the metadata block of the information text.
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "binding/MyUtils.h"
#include "inspect/FFDecode.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

// Table-driven checks of the functions that turn library numbers and dictionaries into pieces of
// the information text. The tests walk arrays of cases, pass a value with its time base or unit to
// one function, and compare the whole result, naming the input on failure so that the bad row can
// be found. The fixture loads the player's libraries before each test body.
constexpr AVRational Microseconds{1, 1000000};

class InfoNumbers : public testing::Test {
protected:
  void SetUp() override { test::LoadPlayerLibraries(); }
};

TEST_F(InfoNumbers, DurationText) {
  // Values are microseconds, and halves round away from zero: 1234567 is 1234.567 ms and reads
  // 01.235. Hours have no upper limit and may need more than two digits. In the INT64_MAX row,
  // adding 500 to the signed value before dividing would overflow.
  const std::pair<int64_t, const char *> cases[] = {
      {AV_NOPTS_VALUE, "N/A"},
      {0, "00:00:00.000"},
      // Exactly one second reads as one second: rounded to the millisecond, not 5 ms added.
      {1000000, "00:00:01.000"},
      {5400000000, "01:30:00.000"},
      {499, "00:00:00.000"},
      {500, "00:00:00.001"},
      {1234567, "00:00:01.235"},
      {59999500, "00:01:00.000"}, // the rounding carries into the seconds and minutes
      {360000000000, "100:00:00.000"},
      {-1500000, "-00:00:01.500"},
      {INT64_MAX, "2562047788:00:54.776"},
  };
  for (const auto &[value, text] : cases) EXPECT_EQ(DurationText(value), text) << value;
}

TEST_F(InfoNumbers, StreamDurationText) {
  struct TCase {
    int64_t Value;
    AVRational TimeBase;
    const char *Text;
  };
  // The value is scaled by its time base before rounding: 1001/30000 s is 33.37 ms and gives .033,
  // while 1500 microseconds is 1.5 ms and gives .002.
  const TCase cases[] = {
      {AV_NOPTS_VALUE, {1, 90000}, "N/A"},
      {90000, {1, 90000}, "00:00:01.000"},
      {1001, {1, 30000}, "00:00:00.033"},
      {2500, {1, 1000}, "00:00:02.500"},
      {1500, Microseconds, "00:00:00.002"},
      {45, {1, 0}, "N/A"}, // a time base nothing converts from
  };
  for (const TCase &c : cases)
    EXPECT_EQ(StreamDurationText(c.Value, c.TimeBase), c.Text)
        << c.Value << " in 1/" << c.TimeBase.den;
}

TEST_F(InfoNumbers, StartText) {
  struct TCase {
    int64_t Value;
    AVRational TimeBase;
    const char *Text;
  };
  // Starts are plain seconds with six decimals, so 128700/90000 reads 1.430000. The -250000 row
  // guards the sign, which is lost if it is taken from the whole seconds, here zero. Without a
  // usable value the text is empty, not "N/A".
  const TCase cases[] = {
      {AV_NOPTS_VALUE, Microseconds, ""},
      {0, Microseconds, "0.000000"},
      {1500000, Microseconds, "1.500000"},
      {-250000, Microseconds, "-0.250000"},
      {-1250000, Microseconds, "-1.250000"},
      {128700, {1, 90000}, "1.430000"},
      {1, {1, 3}, "0.333333"},
      {45, {1, 0}, ""},
  };
  for (const TCase &c : cases)
    EXPECT_EQ(StartText(c.Value, c.TimeBase), LocalizeDecimal(c.Text)) << c.Value;
}

TEST_F(InfoNumbers, RateText) {
  struct TCase {
    double Value;
    const char *Unit, *Text;
  };
  // The form depends on the value: hundredths when there are any (30000/1001 gives 29.97), "k"
  // only for whole thousands (12800 and 1001 stay as they are), and four decimals when the value
  // rounds to no hundredths at all.
  const TCase cases[] = {
      {29.97, "fps", "29.97 fps"},
      {30000.0 / 1001, "fps", "29.97 fps"},
      {25, "tbr", "25 tbr"},
      {90000, "tbn", "90k tbn"},
      {12800, "tbn", "12800 tbn"},
      {1001, "tbn", "1001 tbn"},
      {1000000, "tbn", "1000k tbn"},
      {0.001, "fps", "0.0010 fps"},
      // 0.5 hundredths round to even, that is to none.
      {0.005, "fps", "0.0050 fps"},
      {0.006, "fps", "0.01 fps"},
      {0, "fps", "0.0000 fps"},
  };
  for (const TCase &c : cases)
    EXPECT_EQ(RateText(c.Value, c.Unit), LocalizeDecimal(c.Text)) << c.Value;
}

// av_dict_free clears the pointer it is given, which here is only the parameter's copy.
struct TDictDeleter {
  void operator()(AVDictionary *d) const { av_dict_free(&d); }
};

TEST_F(InfoNumbers, MetadataLines) {
  const std::string x300(300, 'x'), x255(255, 'x');
  // Continuation lines: the indent, two blanks, sixteen for the empty key.
  const std::string lead18(18, ' '), lead20(20, ' ');
  struct TCase {
    const char *What;
    std::vector<std::pair<std::string, std::string>> Entries;
    std::string Indent;
    std::vector<std::string> Lines;
  };
  // The key "language" is left out by exact case, and if nothing else remains even the heading
  // goes. The 255-byte limit holds for each piece between line feeds, so the "y" after 300 x's
  // still appears.
  const TCase cases[] = {
      {"no dictionary", {}, "", {}},
      {"only a language", {{"language", "eng"}}, "  ", {}},
      {"a language among others",
       {{"language", "eng"}, {"title", "Intro"}},
       "",
       {"Metadata:", "  title           : Intro"}},
      {"a language of another case is an entry",
       {{"Language", "eng"}},
       "",
       {"Metadata:", "  Language        : eng"}},
      {"a line feed continues on a line of its own",
       {{"comment", "first\nsecond"}},
       "  ",
       {"  Metadata:", "    comment         : first", lead20 + ": second"}},
      {"a carriage return becomes a blank",
       {{"comment", "first\r\nsecond"}},
       "",
       {"Metadata:", "  comment         : first ", lead18 + ": second"}},
      {"backspace, tabs and form feeds are dropped",
       {{"k", "a\bb\vc\fd"}},
       "",
       {"Metadata:", "  k               : abcd"}},
      {"a long piece keeps 255 bytes",
       {{"k", x300 + "\ny"}},
       "",
       {"Metadata:", "  k               : " + x255, lead18 + ": y"}},
      {"a long key is not cut",
       {{"a_key_longer_than_16", "v"}},
       "",
       {"Metadata:", "  a_key_longer_than_16: v"}},
      {"an empty value", {{"k", ""}}, "", {"Metadata:", "  k               : "}},
  };
  for (const TCase &c : cases) {
    // Stays null for a case without entries, which is how the first row tests a missing
    // dictionary.
    AVDictionary *dict = nullptr;
    for (const auto &[key, value] : c.Entries) av_dict_set(&dict, key.c_str(), value.c_str(), 0);
    // Ownership starts after the loop because av_dict_set allocates the dictionary and writes the
    // pointer back through &dict.
    std::unique_ptr<AVDictionary, TDictDeleter> owner(dict);
    TLines lines;
    MetadataLines(lines, dict, c.Indent);
    EXPECT_EQ(lines, c.Lines) << c.What;
  }
}

} // namespace
} // namespace ziv
