// The log file: the same lines as OnLog, appended across runs of the program, one writer at a
// time, and a file that cannot be written switches file logging off with one notice.
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/log/LogTests.h"

namespace ziv {
namespace {

using namespace logtest;

// Reads in binary mode so that line ends arrive unchanged. A file that can't be opened gives an
// empty string, not an error.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Splits at line feeds, so a message with several rows takes several elements. The line feed at
// the end of the file adds no empty one.
std::vector<std::string> FileLines(const std::string &path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The logger is shared by all tests of the process, so whatever a test switches on has to be
// undone here, even after a failed ASSERT has left the test body early.
class LogFileTest : public testing::Test {
protected:
  void TearDown() override {
    // File logging goes off before the path is cleared, so the logger isn't asked to write to an
    // empty path.
    GetLogger()->SetLogToFile(false);
    GetLogger()->SetLogFile("");
    SetLogNoticeHook(nullptr);
  }
  TTestComponent player_{"TZIVadaru", "ZIVadaru"};
};

// One run of the program that logs three lines into the file named by the environment.
TEST(LogChild, DISABLED_WriteLines) {
  // The DISABLED_ prefix keeps this test out of a normal run. The tests below start it by name
  // through RunChild and pass the file and the tag in the environment.
  const char *file = std::getenv("LOG_CHILD_FILE");
  const char *tag = std::getenv("LOG_CHILD_TAG");
  ASSERT_TRUE(file && tag);
  TTestComponent player("TZIVadaru", "ZIVadaru");
  test::TLogCapture capture;
  GetLogger()->SetLogFile(file);
  GetLogger()->SetLogToFile(true);
  for (int i = 1; i <= 3; ++i) GetLogger()->LogFmt(&player, llInfo, "%s line %d", tag, i);
  // The count below is right only once the three lines have reached the capture.
  capture.Sync();
  // The parent looks for this text in the child's output, so its wording must match
  // "child-lines=3" there.
  std::printf("child-lines=%zu\n", TextsWith(capture, tag).size());
}

TEST_F(LogFileTest, LinesInTheFileAreTheLinesOfOnLog) {
  std::string path = test::TempDir("log-same") + "/same.log";
  test::TLogCapture capture;
  GetLogger()->SetLogFile(path);
  GetLogger()->SetLogToFile(true);
  GetLogger()->Log(&player_, llWarning, "same-one");
  // The second row gets no time or prefix of its own, neither in OnLog nor in the file.
  GetLogger()->Log(&player_, llInfo, "same-two\nsecond row");
  capture.Sync();
  GetLogger()->SetLogToFile(false); // closes the file
  std::string expected;
  for (const test::TCapturedLine &l : LinesWith(capture, "same-")) expected += l.Line + "\n";
  std::string content = ReadFile(path);
  // Only the start of the file is compared, so text after the expected lines doesn't fail the
  // test.
  EXPECT_EQ(content.substr(0, expected.size()), expected);
  EXPECT_NE(expected.find("[TZIVadaru.ZIVadaru] [Info] same-two\nsecond row\n"),
            std::string::npos);
}

TEST_F(LogFileTest, RunsOfTheProgramAppendToOneFile) {
  std::string path = test::TempDir("log-runs") + "/runs.log";
  {
    // This earlier content shows that opening the log appends and doesn't truncate.
    std::ofstream existing(path);
    existing << "a line from before\n";
  }
  // The two children run one after the other, so the second opens a file that the first has
  // already written and released.
  for (const char *tag : {"run-first", "run-second"}) {
    int status = -1;
    std::string out = RunChild("LogChild.DISABLED_WriteLines",
                               "LOG_CHILD_FILE='" + path + "' LOG_CHILD_TAG=" + tag, &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("child-lines=3"), std::string::npos) << out;
  }
  std::vector<std::string> lines = FileLines(path);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "a line from before");
  std::vector<std::string> logged;
  for (const std::string &line : lines)
    if (line.find("run-") != std::string::npos) {
      // The star after the thread marks the main thread, on which the child logs.
      EXPECT_NE(line.find("]* [TZIVadaru.ZIVadaru] [Info] run-"), std::string::npos) << line;
      logged.push_back(AfterLevel(line));
    }
  EXPECT_EQ(logged, (std::vector<std::string>{"run-first line 1", "run-first line 2",
                                              "run-first line 3", "run-second line 1",
                                              "run-second line 2", "run-second line 3"}));
}

TEST_F(LogFileTest, AFileInAMissingFolderSwitchesFileLoggingOffWithOneNotice) {
  // The folders below the temporary one don't exist, so creating the file fails.
  std::string path = test::TempDir("log-missing") + "/no/such/folder/file.log";
  std::mutex lock;
  std::vector<std::string> notices;
  SetLogNoticeHook([&](const std::string &text) {
    // Guards the list in case the hook is called on a thread other than the one that reads it
    // below.
    std::lock_guard guard(lock);
    notices.push_back(text);
  });
  test::TLogCapture capture;
  GetLogger()->SetLogFile(path);
  GetLogger()->SetLogToFile(true);
  // Three lines but one notice: the first failure switches file logging off, and the later lines
  // don't try the file again. All three still reach OnLog.
  for (int i = 1; i <= 3; ++i) GetLogger()->LogFmt(&player_, llInfo, "miss-%d", i);
  capture.Sync();
  EXPECT_EQ(TextsWith(capture, "miss-"),
            (std::vector<std::string>{"miss-1", "miss-2", "miss-3"}));
  std::lock_guard guard(lock);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], "Cannot create file \"" + path + "\". No such file or directory");
  // The logger has turned its own switch off but keeps the path, so the caller can still see which
  // file failed.
  EXPECT_FALSE(GetLogger()->LogToFile());
  EXPECT_EQ(GetLogger()->LogFile(), path);
}

TEST_F(LogFileTest, ASecondWriterIsRefusedWhileTheFirstHoldsTheFile) {
  std::string path = test::TempDir("log-shared") + "/shared.log";
  test::TLogCapture capture;
  GetLogger()->SetLogFile(path);
  GetLogger()->SetLogToFile(true);
  // The line is logged and synced before the child starts, so that this process already holds the
  // file when the child tries to open it.
  GetLogger()->Log(&player_, llInfo, "holder-first");
  capture.Sync();

  // Another program: it is told so, and its lines still reach its OnLog.
  int status = -1;
  std::string out = RunChild("LogChild.DISABLED_WriteLines",
                             "LOG_CHILD_FILE='" + path + "' LOG_CHILD_TAG=intruder", &status);
  // Being refused the file is no failure for the child: it still ends with status 0 and counts its
  // three lines.
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Information: Cannot open file \"" + path +
                     "\". The file is in use by another log writer."),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("child-lines=3"), std::string::npos) << out;

  // Any other writer of this machine meets the same lock.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  // An flock lock belongs to the open file, not to the process, so this second descriptor
  // conflicts with the logger's just as another program's would. LOCK_NB makes the call fail at
  // once where it would otherwise wait.
  EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
  GetLogger()->Log(&player_, llInfo, "holder-second");
  capture.Sync();
  GetLogger()->SetLogToFile(false); // closing lets go of the file
  // The same call on the same descriptor now succeeds, which shows that the logger's lock went
  // with its file.
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);

  std::string content = ReadFile(path);
  EXPECT_NE(content.find("holder-first"), std::string::npos);
  EXPECT_NE(content.find("holder-second"), std::string::npos);
  // Nothing of the refused writer may have slipped in between the holder's lines.
  EXPECT_EQ(content.find("intruder"), std::string::npos);
}

// A host learns before anything is logged whether its log file can be opened: a file that
// can is made at once, one that cannot is told by OpenLogFile and LogFileError and by an error
// line, without the notice (the host was told), and a change of the settings forgets it.
TEST_F(LogFileTest, OpenLogFileTellsAtOnceWhetherTheFileCanBeOpened) {
  std::mutex lock;
  std::vector<std::string> notices;
  SetLogNoticeHook([&](const std::string &text) {
    std::lock_guard guard(lock);
    notices.push_back(text);
  });
  test::TLogCapture capture;
  std::string good = test::TempDir("log-open-now") + "/now.log";
  GetLogger()->SetLogFile(good);
  GetLogger()->SetLogToFile(true);
  EXPECT_TRUE(GetLogger()->OpenLogFile());
  EXPECT_EQ(::access(good.c_str(), F_OK), 0) << "made before its first line";
  EXPECT_EQ(GetLogger()->LogFileError(), "");

  std::string bad = test::TempDir("log-open-now") + "/no/such/folder/now.log";
  GetLogger()->SetLogFile(bad);
  EXPECT_FALSE(GetLogger()->OpenLogFile());
  std::string error = "Cannot create file \"" + bad + "\". No such file or directory";
  EXPECT_EQ(GetLogger()->LogFileError(), error);
  EXPECT_FALSE(GetLogger()->LogToFile());
  capture.Sync();
  std::vector<test::TCapturedLine> told = LinesWith(capture, "Cannot create file");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].Level, llError);
  EXPECT_EQ(told[0].Text, error);
  {
    std::lock_guard guard(lock);
    EXPECT_TRUE(notices.empty()) << notices[0];
  }
  GetLogger()->SetLogFile(good);
  EXPECT_EQ(GetLogger()->LogFileError(), "");
}

} // namespace
} // namespace ziv
