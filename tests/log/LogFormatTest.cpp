// The line made of one message: time, thread, prefix, level, text and repeats.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <gtest/gtest.h>

#include "binding/MyUtils.h"
#include "log/LogFormat.h"
#include "log/LogSettings.h"

namespace ziv {
namespace {

// Sets the time zone for the whole process and puts the old one back afterwards. Both steps need
// tzset, which makes the C library read TZ again.
class LogFormatTest : public testing::Test {
protected:
  // Times are shown in local time: pin the zone for exact expectations.
  void SetUp() override {
    const char *tz = std::getenv("TZ");
    // The value is copied because setenv may invalidate the pointer from getenv. hadTz_ keeps an
    // unset TZ apart from an empty one, so that TearDown restores the right state.
    savedTz_ = tz ? tz : "";
    hadTz_ = tz != nullptr;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void TearDown() override {
    if (hadTz_)
      ::setenv("TZ", savedTz_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  std::string savedTz_;
  bool hadTz_ = false;
};

// 13:05:07.089 UTC on some day.
constexpr double SomeTime = 1700000000.0 - 1700000000 % 86400 + 13 * 3600 + 5 * 60 + 7.089;

// Builds a record by hand, without InitLogMessage, so that time and thread are fixed. The strings
// are copied without a length check and must fit the record's arrays; longer text belongs in
// HeapText.
TLogMessage Message(uint32_t thread, TLogLevel level, const char *prefix, const char *text,
                    int repeats = 0) {
  TLogMessage m;
  // 1700000000 % 86400 is 80000, so the day starts at 1699920000, and 47107.089 seconds later it
  // is 13:05:07.089.
  m.Time = SomeTime;
  m.ThreadID = thread;
  m.Level = level;
  m.RepeatCount = repeats;
  std::strcpy(m.Prefix, prefix);
  std::strcpy(m.Text, text);
  return m;
}

TEST_F(LogFormatTest, LinesHaveTheirPiecesInOrder) {
  const uint32_t main = 0x1a2b;
  // Flags 3 shows the level and 1 leaves it out. The star appears when the record's thread equals
  // main. A repeat count of 1 prints the plain text and 4 adds the suffix. Each of \r\n, \r, \n
  // and \n\r becomes one line feed, while \n\n stays two.
  struct {
    TLogMessage Message;
    int Flags;
    const char *Line;
  } cases[] = {
      {Message(main, llInfo, "[TZIVadaru.ZIVadaru] ", "opened"), 3,
       "13:05:07.089 [00001A2B]* [TZIVadaru.ZIVadaru] [Info] opened"},
      {Message(0xbeef, llWarning, "[h264 @ 00ABCDEF] ", "late"), 3,
       "13:05:07.089 [0000BEEF] [h264 @ 00ABCDEF] [Warning] late"},
      {Message(0xbeef, llWarning, "", "no level"), 1, "13:05:07.089 [0000BEEF] no level"},
      {Message(0xbeef, llError, "", "once more", 1), 3, "13:05:07.089 [0000BEEF] [Error] once more"},
      {Message(0xbeef, llError, "", "again", 4), 3,
       "13:05:07.089 [0000BEEF] [Error] again (repeated 4 times)"},
      {Message(main, llInfo, "[TZIVadaru.ZIVadaru] ", ""), 3,
       "13:05:07.089 [00001A2B]* [TZIVadaru.ZIVadaru] [Info] "},
      {Message(0xbeef, llTrace, "", "a\r\nb\rc\nd\n\re\n\nf"), 3,
       "13:05:07.089 [0000BEEF] [Trace] a\nb\nc\nd\ne\n\nf"},
      {Message(0xbeef, llQuiet, "", "caf\xc3\xa9 \xe2\x82\xac"), 3,
       "13:05:07.089 [0000BEEF] [Quiet] caf\xc3\xa9 \xe2\x82\xac"},
  };
  for (const auto &c : cases) EXPECT_EQ(FormatLogLine(c.Message, c.Flags, main), c.Line);
}

TEST_F(LogFormatTest, TextFromTheHeapBufferIsUsedWhole) {
  TLogMessage m = Message(7, llInfo, "", "");
  std::string text(9000, 'q');
  m.HeapSize = 10240;
  // make_unique fills the array with zeros, so the 9000 copied bytes are already terminated.
  m.HeapText = std::make_unique<char[]>(10240);
  std::memcpy(m.HeapText.get(), text.data(), text.size());
  EXPECT_EQ(FormatLogLine(m, 3, 1), "13:05:07.089 [00000007] [Info] " + text);
}

TEST(LogText, InvalidUtf8BecomesTheReplacementCharacter) {
  // This is U+FFFD in UTF-8. A sequence cut short gives one of them, as \xe2\x82 does, but in the
  // overlong, surrogate and too large forms each byte gives its own.
  const std::string R = "\xef\xbf\xbd";
  struct {
    std::string Bytes;
    std::string Text;
  } cases[] = {
      {"plain", "plain"},
      {"\xff", R},
      {"a\xc3", "a" + R},                       // cut short at the end
      {"\xc3(", R + "("},                        // missing continuation
      {"\xc0\xaf", R + R},                       // overlong
      {"\xed\xa0\x80", R + R + R},               // surrogate
      {"\xf4\x90\x80\x80", R + R + R + R},       // above U+10FFFF
      {"\xe2\x82", R},                           // truncated three-byte sequence
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},  // a four-byte character
  };
  for (const auto &c : cases) EXPECT_EQ(DecodeLogText(c.Bytes, false), c.Text) << c.Bytes;
  // With false the line breaks stay as they came.
  EXPECT_EQ(DecodeLogText("a\r\nb", false), "a\r\nb");
}

TEST(LogText, TimeIsHoursMinutesSecondsAndMilliseconds) {
  std::string t = FormatLogTime(LogTimeNow());
  // Eight characters for hh:mm:ss, a point, three digits and the closing space make 13.
  ASSERT_EQ(t.size(), 13u);
  EXPECT_EQ(t[2], ':');
  EXPECT_EQ(t[5], ':');
  EXPECT_EQ(t[8], '.');
  EXPECT_EQ(t[12], ' ');
}

} // namespace
} // namespace ziv
