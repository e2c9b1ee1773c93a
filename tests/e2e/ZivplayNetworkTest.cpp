// zivplay on a live network source: an address on its command line plays, timed as a live
// input, and one whose server goes away and comes back plays on by itself, or ends as any
// input ends with --no-reconnect.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/LiveSource.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

using test::WaitUntil;

TEST(ZivplayNetwork, AnAddressOnTheCommandLinePlaysAsALiveInput) {
  test::EnsureDisplay();
  test::EnsureSoundServer();
  const struct {
    const char *Name, *Switches;
  } cases[] = {{"Reconnect", ""}, {"NoReconnect", "--no-reconnect "}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    test::TLiveSource sender("udp");
    ASSERT_TRUE(sender.Start()) << sender.Error();
    int status = -1;
    std::string out = test::RunCommand(std::string(ZIVPLAY_PROGRAM) + " " + c.Switches +
                                           "--duration 2 --stats '" + sender.Address() + "' 2>&1",
                                       &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Input #0, mpegts, from '" + sender.Address() + "'"), std::string::npos) << out;
    std::smatch figures;
    ASSERT_TRUE(std::regex_search(out, figures, std::regex("\\{\"frames_shown\": (\\d+), .*\\}"))) << out;
    EXPECT_GT(std::stoi(figures[1]), 0) << out;
    // Timed by arrival: its figures carry the latency, as a capture input's do.
    EXPECT_TRUE(std::regex_search(figures[0].str(), std::regex("\"latency_ms_median\": [0-9.]+,"))) << out;
  }
}

// A recording of a live source joined between its key pictures, whose short analysis leaves
// the pictures' size and parameter sets unknown at the open: it starts with the first picture
// and holds the pictures and the sound, with a window and without.
TEST(ZivplayNetwork, ARecordingOfALiveSourceHoldsItsPicturesAndSound) {
  test::EnsureDisplay();
  test::EnsureSoundServer();
  for (const char *switches : {"", "--no-display "}) {
    SCOPED_TRACE(switches);
    test::TLiveSource sender("udp");
    ASSERT_TRUE(sender.Start()) << sender.Error();
    std::string file = test::TempDir("zivplay-network-record") + "/live.mkv";
    int status = -1;
    std::string out = test::RunCommand(std::string(ZIVPLAY_PROGRAM) + " " + switches + "--duration 2 --record '" +
                                           file + "' '" + sender.Address() + "' 2>&1",
                                       &status);
    EXPECT_EQ(status, 0) << out;
    std::string probed =
        test::RunCommand("ffprobe -v error -show_entries stream=codec_type,width -of csv=p=0 '" + file + "' 2>&1");
    EXPECT_NE(probed.find("video,640"), std::string::npos) << probed << out;
    EXPECT_NE(probed.find("audio"), std::string::npos) << probed;
  }
}

// zivplay run in the background, its output in a file.
class TZivplayRun {
public:
  TZivplayRun(const std::string &arguments, const std::string &name) : out_(test::TempDir(name) + "/out.txt") {
    std::string command = std::string("exec ") + ZIVPLAY_PROGRAM + " " + arguments + " >'" + out_ + "' 2>&1";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
      ::_exit(127);
    }
  }
  ~TZivplayRun() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGTERM);
      Ended(30000);
    }
  }
  std::string Output() const { return test::RunCommand("cat '" + out_ + "'"); }
  bool Says(const std::string &text, int milliseconds) {
    return WaitUntil([&] { return Output().find(text) != std::string::npos; }, milliseconds);
  }
  // The exit status once it has ended within the time, else -1.
  int Ended(int milliseconds) {
    WaitUntil([&] {
      int raw = 0;
      if (status_ < 0 && ::waitpid(pid_, &raw, WNOHANG) == pid_) status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
      return status_ >= 0;
    }, milliseconds);
    return status_;
  }

private:
  std::string out_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// The server of an HTTP MPEG-TS stream killed and started again: zivplay says the connection
// was lost and when it is back, and plays on; with --no-reconnect the input ends there.
TEST(ZivplayNetwork, AServerThatGoesAwayAndComesBackIsPlayedOnOrEndsTheInput) {
  test::EnsureDisplay();
  test::EnsureSoundServer();
  const struct {
    const char *Name, *Switches;
    bool Reconnects;
  } cases[] = {{"Reconnect", "", true}, {"NoReconnect", "--no-reconnect --exit-at-end ", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    test::TLiveSource sender("http-ts");
    ASSERT_TRUE(sender.Start()) << sender.Error();
    TZivplayRun run(std::string(c.Switches) + "--no-audio '" + sender.Address() + "'",
                    std::string("zivplay-network-run-") + c.Name);
    ASSERT_TRUE(run.Says("Input #0, mpegts", 60000)) << run.Output();
    sender.Kill();
    if (!c.Reconnects) {
      // It ends by itself, whether a picture was shown by then (0) or not yet (1).
      int status = run.Ended(60000);
      EXPECT_TRUE(status == 0 || status == 1) << status << "\n" << run.Output();
      EXPECT_NE(run.Output().find("reach end of file"), std::string::npos) << run.Output();
      EXPECT_EQ(run.Output().find("state: lost"), std::string::npos) << run.Output();
      continue;
    }
    EXPECT_TRUE(run.Says("connection to " + sender.Address() + " lost: ", 30000)) << run.Output();
    EXPECT_TRUE(run.Says("state: lost, the input is being opened again", 30000)) << run.Output();
    ASSERT_TRUE(sender.Start()) << sender.Error();
    EXPECT_TRUE(run.Says("connection to " + sender.Address() + " back after ", 60000)) << run.Output();
    EXPECT_TRUE(run.Says("state: playing again", 30000)) << run.Output();
    EXPECT_EQ(run.Ended(0), -1) << "it plays on\n" << run.Output();
  }
}

} // namespace
} // namespace ziv
