// Library messages through the real media library: av_log on several threads reaches OnLog
// as whole lines, in each thread's order, folded, whole however long, and with control bytes
// made harmless.
#include <thread>

#include <gtest/gtest.h>

#include "binding/AVUtilStubs.h"
#include "log/LogCallback.h"
#include "log/LogQueue.h"
#include "tests/log/LogTests.h"

namespace ziv {
namespace {

using namespace logtest;

// The tests send pieces through av_log and read back what OnLog received through the capture of
// the base fixture. A piece without a line feed stays open in its thread until a later call of
// that thread ends the line, so the calls of one test build on each other and their order matters.
// Each test marks its texts with a tag of its own, p1- to p7-, and picks its lines by it, so that
// lines from elsewhere don't disturb the counts.
class LogCallbackTest : public TLibraryLogTest {
protected:
  // Syncs before it reads, so that the lines logged so far are in the capture when the texts are
  // picked.
  std::vector<std::string> Texts(const std::string &tag) {
    capture_.Sync();
    return TextsWith(capture_, tag);
  }

  // The three contexts share one class and have no parent, so only their names and addresses tell
  // them apart in a prefix.
  TFakeContext ctxA_{&class_, nullptr, "ctxA"};
  TFakeContext ctxB_{&class_, nullptr, "ctxB"};
  TFakeContext ctxC_{&class_, nullptr, "ctxC"};
};

TEST_F(LogCallbackTest, PiecesOfOneThreadMakeOneLineAndAnotherThreadsLineStaysApart) {
  av_log(&ctxA_, AV_LOG_INFO, "p1-a");
  uint32_t other = 0;
  std::thread([&] {
    other = CurrentThreadId();
    // This line ends while "p1-a" is still open, and the join puts it before "-b". It is therefore
    // expected first, although its call came second.
    av_log(&ctxB_, AV_LOG_INFO, "p1-other %s\n", "line");
  }).join();
  av_log(&ctxA_, AV_LOG_INFO, "-b");
  // An empty piece must neither end the open line nor add to it.
  av_log(&ctxA_, AV_LOG_INFO, "%s", "");
  av_log(&ctxA_, AV_LOG_INFO, "-c\n");

  capture_.Sync();
  std::vector<test::TCapturedLine> lines = LinesWith(capture_, "p1-");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Text, "p1-other line");
  EXPECT_EQ(uint32_t(lines[0].ThreadID), other);
  EXPECT_NE(lines[0].Line.find(ThreadPiece(other) + "[ctxB @ "), std::string::npos);
  EXPECT_EQ(lines[1].Text, "p1-a-b-c");
  EXPECT_EQ(uint32_t(lines[1].ThreadID), MainThreadId());
  EXPECT_NE(lines[1].Line.find(ThreadPiece(MainThreadId()) + "[ctxA @ "), std::string::npos);
}

TEST_F(LogCallbackTest, TextAfterALineFeedOpensTheNextLineWithItsOwnCallsContextAndLevel) {
  av_log(&ctxA_, AV_LOG_WARNING, "p2-w");
  // "-x" ends the line ctxA opened, which keeps ctxA and the warning level. "p2-y" opens a line
  // under ctxB at info, and ctxC's "-z" then ends it without changing either.
  av_log(&ctxB_, AV_LOG_INFO, "-x\np2-y");
  av_log(&ctxC_, AV_LOG_ERROR, "-z\n");
  // The inner line feed doesn't split this message: the text up to the last line feed is one line
  // with two rows.
  av_log(&ctxC_, AV_LOG_ERROR, "p2-a\np2-b\n");

  capture_.Sync();
  std::vector<test::TCapturedLine> lines = LinesWith(capture_, "p2-");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].Text, "p2-w-x");
  EXPECT_EQ(lines[0].Level, llWarning);
  EXPECT_NE(lines[0].Line.find("[ctxA @ "), std::string::npos);
  EXPECT_EQ(lines[1].Text, "p2-y-z");
  EXPECT_EQ(lines[1].Level, llInfo);
  EXPECT_NE(lines[1].Line.find("[ctxB @ "), std::string::npos);
  EXPECT_EQ(lines[2].Text, "p2-a\np2-b");
  EXPECT_EQ(lines[2].Level, llError);
}

TEST_F(LogCallbackTest, RepeatedLinesAreFoldedAndReportedBeforeTheNextLine) {
  // The first line goes out at once and the four after it are only counted, until a different line
  // brings out "(repeated 4 times)".
  for (int i = 0; i < 5; ++i) av_log(&ctxA_, AV_LOG_INFO, "p3-same\n");
  av_log(&ctxA_, AV_LOG_INFO, "p3-different\n");
  // A single repeat is delivered as the plain line again, without a count.
  for (int i = 0; i < 2; ++i) av_log(&ctxA_, AV_LOG_INFO, "p3-twice\n");
  av_log(&ctxA_, AV_LOG_INFO, "p3-next\n");
  // The same text from another context is another line.
  av_log(&ctxA_, AV_LOG_INFO, "p3-shared\n");
  av_log(&ctxB_, AV_LOG_INFO, "p3-shared\n");

  EXPECT_EQ(Texts("p3-"), (std::vector<std::string>{
                              "p3-same", "p3-same (repeated 4 times)", "p3-different",
                              "p3-twice", "p3-twice", "p3-next", "p3-shared", "p3-shared"}));
}

TEST_F(LogCallbackTest, ALongPieceIsDeliveredWholeThroughGrowingHeapBuffers) {
  // The three bytes of the tag and 9997 letters make 10000 bytes.
  std::string big = "p4-" + std::string(10000 - 3, 'L');
  av_log(&ctxA_, AV_LOG_INFO, "%s", big.c_str());
  // Still open: the text moved to the heap in 2048-byte steps until it fitted.
  TLogMessage open;
  // The record can be taken out here only because the text had no line feed and still waits for
  // its end.
  ASSERT_TRUE(PendingLines().TakeForThread(open, CurrentThreadId()));
  // With its terminator the text needs 10001 bytes. Four steps give 8192, which is too few, and
  // five give 10240.
  EXPECT_EQ(open.HeapSize, 10240);
  EXPECT_EQ(std::string(open.TextBuffer()), big);
  // Puts the open line back so that the next call continues it. The final text has to hold both
  // halves, 20003 bytes in all.
  PendingLines().Push(std::move(open), false);
  av_log(&ctxA_, AV_LOG_INFO, "%s|%d\n", big.c_str(), 42);

  std::vector<std::string> texts = Texts("p4-");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], big + big + "|42");
}

TEST_F(LogCallbackTest, ControlBytesBecomeQuestionMarksWhileTabsStay) {
  // The literals are split after \x1b and \x7f because the "de" of "del" and the "e" of "end" are
  // hex digits and would be read as part of the escape. The byte 7f is expected to stay as it is.
  av_log(&ctxA_, AV_LOG_INFO, "p5-bell\x07tab\tesc\x1b" "del\x7f" "end\n");
  EXPECT_EQ(Texts("p5-"), (std::vector<std::string>{"p5-bell?tab\tesc?del\x7f" "end"}));
}

// Library levels grow with detail: panic is 0, info 32, verbose 40 and debug 48. Info still passes
// here and verbose no longer does.
TEST_F(LogCallbackTest, MessagesAboveTheLevelAreDropped) {
  av_log(&ctxA_, AV_LOG_DEBUG, "p6-debug\n");
  av_log(&ctxA_, AV_LOG_VERBOSE, "p6-verbose\n");
  av_log(&ctxA_, AV_LOG_INFO, "p6-info\n");
  av_log(&ctxA_, AV_LOG_PANIC, "p6-panic\n");
  EXPECT_EQ(Texts("p6-"), (std::vector<std::string>{"p6-info", "p6-panic"}));
}

TEST_F(LogCallbackTest, EveryThreadKeepsTheOrderOfItsLinesWhilePiecesInterleave) {
  constexpr int Threads = 4, Lines = 25; // fewer than the ring holds: nothing is dropped
  std::vector<std::thread> workers;
  for (int t = 0; t < Threads; ++t)
    workers.emplace_back([this, t] {
      for (int i = 0; i < Lines; ++i) {
        // All workers log through the same context, so only the calling thread can tell whose open
        // line a piece belongs to.
        av_log(&ctxA_, AV_LOG_INFO, "p7-t%d", t);
        av_log(&ctxA_, AV_LOG_INFO, "-n%d", i);
        av_log(&ctxA_, AV_LOG_INFO, "-end\n");
      }
    });
  for (auto &w : workers) w.join();
  std::vector<std::string> texts = Texts("p7-");
  ASSERT_EQ(texts.size(), size_t(Threads * Lines));
  // Holds the line number expected next from each thread. Only the order within a thread is
  // checked, as the threads may mix freely.
  std::vector<int> next(Threads, 0);
  for (const std::string &text : texts) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(text.c_str(), "p7-t%d-n%d-end", &t, &i), 2) << text;
    // Guards the index into next below.
    ASSERT_TRUE(t >= 0 && t < Threads);
    EXPECT_EQ(i, next[size_t(t)]++) << text;
    // sscanf returns 2 even when "-end" is missing or more text follows, so the whole text is
    // compared as well.
    EXPECT_EQ(text, "p7-t" + std::to_string(t) + "-n" + std::to_string(i) + "-end");
  }
}

} // namespace
} // namespace ziv
