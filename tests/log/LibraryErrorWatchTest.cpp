// The error lines a thread logs through the library while it is watched: only that thread's,
// only those of error level and worse, whole lines from pieces, whatever the logger shows.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "binding/AVUtilStubs.h"
#include "log/LibraryErrorWatch.h"
#include "tests/log/LogTests.h"

namespace ziv {
namespace {

using namespace logtest;

class LibraryErrorWatchTest : public TLibraryLogTest {
protected:
  TFakeContext ctx_{&class_, nullptr, "watched"};
};

TEST_F(LibraryErrorWatchTest, KeepsThisThreadsErrorLinesEvenWhenTheLoggerShowsNone) {
  GetLogger()->SetLogLevel(llQuiet);
  {
    TLibraryErrorWatch watch;
    av_log(&ctx_, AV_LOG_WARNING, "a warning\n");
    av_log(&ctx_, AV_LOG_ERROR, "Failed to resolve hostname %s: ", "x.invalid");
    av_log(&ctx_, AV_LOG_ERROR, "%s\n", "Name or service not known");
    std::thread([&] { av_log(&ctx_, AV_LOG_ERROR, "another thread's error\n"); }).join();
    av_log(&ctx_, AV_LOG_FATAL, "a fatal one, unfinished");
    EXPECT_EQ(WatchedErrors().Lines,
              (std::vector<std::string>{"Failed to resolve hostname x.invalid: Name or service not known",
                                        "a fatal one, unfinished"}));
  }
  GetLogger()->SetLogLevel(llInfo);
  // An ended watch leaves nothing behind, unwatched lines are not kept, and a watch keeps the
  // latest few only.
  EXPECT_TRUE(WatchedErrors().Lines.empty());
  av_log(&ctx_, AV_LOG_ERROR, "unwatched\n");
  TLibraryErrorWatch watch;
  for (size_t i = 0; i < WatchedLinesKept + 3; ++i) av_log(&ctx_, AV_LOG_ERROR, "line %zu\n", i);
  const std::vector<std::string> &lines = WatchedErrors().Lines;
  ASSERT_EQ(lines.size(), WatchedLinesKept);
  EXPECT_EQ(lines.front(), "line 3");
  EXPECT_EQ(lines.back(), "line " + std::to_string(WatchedLinesKept + 2));
}

} // namespace
} // namespace ziv
