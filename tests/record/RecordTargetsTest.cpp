// Where a recording may not write: onto the input being played (by any of its names), over a
// file that is there unless asked to, into a pipe that nobody reads; and a pipe or a network
// peer that stalls does not keep zivplay from ending. Nothing is lost, zivplay says why and
// fails.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/record/RecordSupport.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

using namespace test;

constexpr const char *Precious = "thesis\n";

std::string Md5(const std::string &file) { return RunCommand("md5sum < " + Quoted(file)); }

// Runs zivplay in a child with its output in `log`; its pid.
pid_t StartZivplay(const std::vector<std::string> &arguments, const std::string &log) {
  pid_t child = ::fork();
  if (child == 0) {
    std::freopen(log.c_str(), "w", stdout);
    std::freopen(log.c_str(), "a", stderr);
    std::vector<char *> argv{const_cast<char *>(ZIVPLAY_PROGRAM)};
    for (const std::string &a : arguments) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(ZIVPLAY_PROGRAM, argv.data());
    ::_exit(127);
  }
  return child;
}

// The exit status of the child, waited for at most `seconds` (then it is killed: -1).
int WaitForExit(pid_t child, int seconds) {
  int status = 0;
  bool ended = WaitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, seconds * 1000);
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(RecordZivplayTest, ARecordingNeverWritesOntoTheInputNorOverAFileUnlessAskedNorHangsOnAPipe) {
  std::string source = MediaFile("targets-h264.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=3 "
                                                     "-c:v libx264 -g 25");
  enum TTarget { tInput, tSymlink, tHardLink, tFilePrefix, tExisting, tFifo, tStalledFifo, tStalledPeer };
  const struct {
    const char *Name;
    TTarget Target;
    bool Overwrite;
    int Status;
    const char *Expected; // the start of zivplay's last line after the target's name
  } cases[] = {
      {"the input itself", tInput, false, 1, "Cannot record to %s: it is the input being played"},
      {"the input itself, with -y", tInput, true, 1, "Cannot record to %s: it is the input being played"},
      {"a symbolic link to the input", tSymlink, true, 1, "Cannot record to %s: it is the input being played"},
      {"a hard link of the input", tHardLink, true, 1, "Cannot record to %s: it is the input being played"},
      {"the input named file:", tFilePrefix, true, 1, "Cannot record to %s: it is the input being played"},
      {"a file that is there", tExisting, false, 1,
       "Cannot record to %s: the file exists (the recording option -y replaces it)"},
      {"a file that is there, with -y", tExisting, true, 0, nullptr},
      {"a pipe that nobody reads", tFifo, false, 1, "Cannot record to %s: no program reads from the pipe"},
      {"a pipe whose reader takes nothing, ended by SIGTERM", tStalledFifo, false, 128 + SIGTERM,
       "interrupted by SIGTERM"},
      {"an address whose peer takes nothing, ended by SIGTERM", tStalledPeer, false, 128 + SIGTERM,
       "interrupted by SIGTERM"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    std::string folder = TempDir("record-targets");
    std::string input = folder + "/holiday.mp4", target = folder + "/target.mkv";
    RunCommand("cp " + Quoted(source) + " " + Quoted(input));
    std::string inputHash = Md5(input);
    std::string named = target;
    int reader = -1, listener = -1;
    bool stalled = c.Target == tStalledFifo || c.Target == tStalledPeer;
    switch (c.Target) {
    case tInput: named = target = input; break;
    case tSymlink: ASSERT_EQ(::symlink(input.c_str(), target.c_str()), 0); break;
    case tHardLink: ASSERT_EQ(::link(input.c_str(), target.c_str()), 0); break;
    case tFilePrefix: named = "file:" + input; target = input; break;
    case tExisting: RunCommand("printf '%s' " + Quoted(Precious) + " > " + Quoted(target)); break;
    case tFifo:
    case tStalledFifo:
      ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
      // A reader that never reads: the pipe fills and then takes nothing.
      if (c.Target == tStalledFifo) reader = ::open(target.c_str(), O_RDONLY | O_NONBLOCK);
      break;
    case tStalledPeer: {
      // A peer on this machine that takes the connection and then reads nothing.
      listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      int small = 4096;
      ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
      ASSERT_EQ(::listen(listener, 1), 0);
      ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
      named = "tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
      break;
    }
    }
    // A stalled reader is met while a live input plays, whose lossless pictures fill any
    // buffer at once; the other cases end with the file.
    std::vector<std::string> arguments{"--no-audio", "--duration", "20", "--record", named};
    if (c.Overwrite) arguments.push_back("-y");
    if (stalled) {
      std::string options = c.Target == tStalledPeer ? "-f matroska -c:v ffv1" : "-c:v ffv1";
      for (const char *a : {"--record-options", options.c_str(), "--format", "capture", "--test-sources",
                            "video=Test Pattern"})
        arguments.push_back(a);
    } else {
      arguments.push_back("--exit-at-end");
      arguments.push_back(input);
    }
    std::string log = folder + "/log.txt";
    pid_t child = StartZivplay(arguments, log);
    ASSERT_GT(child, 0);
    if (c.Target == tStalledPeer) {
      struct pollfd calling{listener, POLLIN, 0};
      ASSERT_EQ(::poll(&calling, 1, 60000), 1) << "zivplay connects";
      reader = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      ASSERT_GE(reader, 0);
    }
    if (stalled) {
      // Once the pipe holds more than the writer's buffer (the small socket: anything) the
      // writes are going; soon after they wait for room that never comes.
      int queued = 0, enough = c.Target == tStalledFifo ? 16384 : 1;
      bool writing = WaitUntil([&] { return ::ioctl(reader, FIONREAD, &queued) == 0 && queued >= enough; }, 60000);
      EXPECT_TRUE(writing) << queued << " bytes in the pipe";
      ::kill(child, SIGTERM);
    }
    // Twice the playing time: the cases that fail at once end long before, a hang never.
    int status = WaitForExit(child, 40);
    if (reader >= 0) ::close(reader);
    if (listener >= 0) ::close(listener);
    std::string output = RunCommand("cat " + Quoted(log));
    EXPECT_EQ(status, c.Status) << output;
    std::vector<std::string> lines = Lines(output);
    ASSERT_FALSE(lines.empty());
    if (c.Expected) {
      std::string expected = "zivplay: " + std::string(c.Expected);
      if (size_t at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, target);
      EXPECT_EQ(lines.back(), expected);
    }
    EXPECT_EQ(Md5(input), inputHash) << "the input is as it was";
    if (c.Target == tExisting) {
      if (c.Overwrite) {
        EXPECT_EQ(CodecTypes(target), (std::vector<std::string>{"video"})) << "the recording replaced it";
      } else {
        EXPECT_EQ(RunCommand("cat " + Quoted(target)), Precious) << "the file is as it was";
      }
    }
    struct stat st{};
    if (c.Target == tSymlink) {
      EXPECT_TRUE(::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << "the link stays";
    }
  }
}

} // namespace
} // namespace ziv
