// The log record: level mapping, the context prefix and where a component's text is kept.
#include <cstring>

#include <gtest/gtest.h>

#include "binding/FFLoad.h"
#include "log/LogMessage.h"
#include "tests/log/LogTests.h"

namespace ziv {
namespace {

using namespace logtest;

// Between two steps the lower one counts, so 39 is still info (32). Below zero, -7 to -1 go to
// panic, and quiet starts at -8. Values beyond either end stay at quiet or trace.
TEST(LogLevels, LibraryLevelsMapToTheLowerStepAndBack) {
  struct {
    int Library;
    TLogLevel Level;
  } cases[] = {{-100, llQuiet}, {-9, llQuiet}, {-8, llQuiet},  {-7, llPanic},  {-1, llPanic},
               {0, llPanic},    {8, llFatal},  {16, llError},  {24, llWarning}, {32, llInfo},
               {33, llInfo},    {39, llInfo},  {40, llVerbose}, {48, llDebug}, {56, llTrace},
               {1000, llTrace}};
  for (const auto &c : cases) EXPECT_EQ(MapLibraryLevel(c.Library), c.Level) << c.Library;
  for (int level = llQuiet; level <= llTrace; ++level) {
    // The levels are consecutive numbers and the library's steps are 8 apart: llInfo is 5, and (5
    // - 1) * 8 gives 32.
    EXPECT_EQ(LibraryLevelOf(TLogLevel(level)), (level - 1) * 8);
    EXPECT_EQ(MapLibraryLevel(LibraryLevelOf(TLogLevel(level))), TLogLevel(level));
  }
}

TEST(LogPrefix, NamesTheLibraryContextAfterItsParent) {
  AVClass parentClass = FakeClass("ParentClass", false);
  AVClass childClass = FakeClass("ChildClass", true);
  TFakeContext parent{&parentClass, nullptr, "demuxer"};
  TFakeContext child{&childClass, &parent, "h264"};
  // Has the same class as the child but no parent, so only its own piece may appear.
  TFakeContext orphan{&childClass, nullptr, "orphan"};
  // Without a class there is nothing to ask for a name, so the prefix stays empty.
  TFakeContext classless{nullptr, nullptr, "none"};
  TTestComponent player("TZIVadaru", "ZIVadaru");

  struct {
    // Decides how the untyped Context is read: 0 means a library context, 1 a component. The flag
    // and the pointer must match.
    int FromObject;
    const void *Context;
    // Built at run time because it contains the addresses of the contexts above. The names come
    // from the contexts, not from their classes.
    std::string Prefix;
  } cases[] = {
      {0, &child, "[demuxer @ " + Hex8(&parent) + "] [h264 @ " + Hex8(&child) + "] "},
      {0, &orphan, "[orphan @ " + Hex8(&orphan) + "] "},
      {0, &parent, "[demuxer @ " + Hex8(&parent) + "] "},
      {0, &classless, ""},
      {0, nullptr, ""},
      {1, &player, "[TZIVadaru.ZIVadaru] "},
      {1, nullptr, ""},
  };
  for (const auto &c : cases) {
    TLogMessage record;
    InitLogMessage(record, c.FromObject, c.Context, llInfo);
    EXPECT_EQ(std::string(record.Prefix), c.Prefix);
  }
}

TEST(LogPrefix, NeverExceeds255BytesAndCutsTheSecondPieceToWhatIsLeft) {
  std::string longName(300, 'p');
  AVClass parentClass = FakeClass("ParentClass", false);
  AVClass childClass = FakeClass("ChildClass", true);
  TFakeContext parent{&parentClass, nullptr, longName.c_str()};
  TFakeContext child{&childClass, &parent, "child"};
  TLogMessage record;
  InitLogMessage(record, 0, &child, llInfo);
  // LogPrefixSize counts the terminator, so the longest prefix is one byte shorter.
  EXPECT_EQ(std::strlen(record.Prefix), size_t(LogPrefixSize - 1));
  // Checks the bracket and the first 250 letters and leaves the last four bytes open.
  EXPECT_EQ(std::string(record.Prefix, 1 + 250), "[" + std::string(250, 'p'));

  // With an eight-digit address the parent's piece takes 1 + 230 + 3 + 8 + 2 = 244 bytes. That
  // leaves 11 of 255 for the child: "[child @ " and two digits.
  std::string midName(230, 'm');
  parent.Name = midName.c_str();
  // Uses the same record again, so nothing of the longer prefix before may remain.
  InitLogMessage(record, 0, &child, llInfo);
  std::string full = "[" + midName + " @ " + Hex8(&parent) + "] [child @ " + Hex8(&child) + "] ";
  EXPECT_EQ(std::string(record.Prefix), full.substr(0, LogPrefixSize - 1));

  TTestComponent component("TLongClass", std::string(400, 'n').c_str());
  InitLogMessage(record, 1, &component, llInfo);
  EXPECT_EQ(std::strlen(record.Prefix), size_t(LogPrefixSize - 1));
}

// Up to 2047 bytes fit the record with their terminator. Beyond that the heap size is the next
// multiple of 16 above length plus one, even when that sum is a multiple already: 5007 needs 5008
// bytes and gets 5024.
TEST(LogRecord, ComponentTextFitsTheRecordOrGoesToARoundedHeapBuffer) {
  struct {
    size_t Length;
    bool OnHeap;
    int HeapSize;
  } cases[] = {{0, false, 0}, {1, false, 0}, {2047, false, 0}, {2048, true, 2064}, {5000, true, 5008},
               {5007, true, 5024}, {5008, true, 5024}};
  for (const auto &c : cases) {
    std::string text(c.Length, 'x');
    TLogMessage record;
    InitLogMessage(record, 1, nullptr, llInfo);
    StoreObjectText(record, text);
    EXPECT_EQ(bool(record.HeapText), c.OnHeap) << c.Length;
    EXPECT_EQ(record.HeapSize, c.HeapSize) << c.Length;
    EXPECT_EQ(std::string(record.TextBuffer()), text);
    if (c.OnHeap) {
      // The record's own array stays empty when the text is on the heap, so the text is in one
      // place only.
      EXPECT_EQ(record.Text[0], 0);
    }
  }
}

TEST(LogRecord, InitTakesTheCallingThreadTheLevelAndTheTime) {
  double before = LogTimeNow();
  TLogMessage record;
  // Fills the text with letters first, so that the check of Text[0] below shows that
  // InitLogMessage clears it and doesn't just find it empty.
  std::memset(record.Text, 'z', sizeof record.Text - 1);
  InitLogMessage(record, 1, nullptr, llWarning);
  EXPECT_EQ(record.ThreadID, CurrentThreadId());
  EXPECT_EQ(record.Level, int(llWarning));
  EXPECT_EQ(record.FromObject, 1);
  EXPECT_EQ(record.RepeatCount, 0);
  EXPECT_EQ(record.Text[0], 0);
  // Allows a millisecond on either side of the two clock readings.
  EXPECT_GE(record.Time, before - 0.001);
  EXPECT_LE(record.Time, LogTimeNow() + 0.001);
}

TEST(LogRecord, ACopyOwnsItsOwnHeapTextAndAMoveTakesIt) {
  TLogMessage record;
  InitLogMessage(record, 1, nullptr, llInfo);
  StoreObjectText(record, std::string(3000, 'h'));
  TLogMessage copy = CopyLogMessage(record);
  ASSERT_TRUE(copy.HeapText);
  // Two records must not share one buffer, since each frees its own.
  EXPECT_NE(copy.HeapText.get(), record.HeapText.get());
  EXPECT_EQ(std::string(copy.TextBuffer()), std::string(record.TextBuffer()));
  EXPECT_EQ(copy.HeapSize, record.HeapSize);

  // Remembers the address before the move, to show that the buffer changes hands without being
  // copied.
  char *buffer = record.HeapText.get();
  TLogMessage moved = std::move(record);
  EXPECT_EQ(moved.HeapText.get(), buffer);
  EXPECT_FALSE(record.HeapText);
  // The moved-from record is read on purpose: its size must drop to 0 together with the pointer,
  // or it would claim a buffer it no longer has.
  EXPECT_EQ(record.HeapSize, 0);
}

} // namespace
} // namespace ziv
