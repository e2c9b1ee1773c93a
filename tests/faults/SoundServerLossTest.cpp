// The sound server dies while the capture input plays into it: the picture goes on or the
// playback ends with a log line that says so; Stop still returns promptly and nothing hangs.
// The server is this test's own, so that killing it disturbs no other test.
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "capture/CaptureDevices.h"
#include "capture/CaptureInput.h"
#include "options/FFmpegOpt.h"
#include "player/SDLLoader.h"
#include "tests/faults/FaultSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PlayerEvents.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

// A PulseAudio server in a runtime folder of its own, reached through PULSE_SERVER by
// everything of this process that connects from now on.
class TOwnSoundServer {
public:
  TOwnSoundServer() {
    runtime_ = test::TempDir("faults-pulse");
    ::chmod(runtime_.c_str(), 0700);
    socket_ = runtime_ + "/pulse/native";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
      ::setenv("PULSE_RUNTIME_PATH", (runtime_ + "/pulse").c_str(), 1);
      ::unsetenv("PULSE_SERVER");
      ::execlp("pulseaudio", "pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n",
               "--log-target=stderr", "--log-level=error", "--load=module-native-protocol-unix",
               "--load=module-null-sink sink_name=faultsink", "--load=module-always-sink",
               static_cast<char *>(nullptr));
      ::_exit(127);
    }
    previous_ = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";
    ::setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
    up_ = test::WaitUntil(
        [] {
          int status = 0;
          test::RunCommand("pactl info >/dev/null 2>&1", &status);
          return status == 0;
        },
        10000);
    if (up_) test::RunCommand("pactl set-default-sink faultsink >/dev/null 2>&1");
  }
  ~TOwnSoundServer() {
    Kill();
    if (previous_.empty())
      ::unsetenv("PULSE_SERVER");
    else
      ::setenv("PULSE_SERVER", previous_.c_str(), 1);
  }
  bool Up() const { return up_; }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

private:
  std::string runtime_, socket_, previous_;
  pid_t pid_ = -1;
  bool up_ = false;
};

TEST(SoundServerLossTest, CapturePlaybackSurvivesTheSoundServersDeath) {
  test::LoadPlayerLibraries();
  test::EnsureDisplay();
  TOwnSoundServer server;
  ASSERT_TRUE(server.Up()) << "PulseAudio could not be started";
  // SDL connects to the sound server when it starts: it must start against this one.
  if (TSDLLoader *loader = TSDLLoader::Existing(); loader && loader->Started()) loader->Leave(nullptr);
  RegisterOwnInputFormat(CaptureInputFormat());
  SetTestSourcesEnabled(true);
  test::TLogCapture log;
  {
    TZIVadaru player;
    test::TPlayerEvents events{player};
    player.DisableDisplay = true;
    player.SetAudioDriver("pulseaudio");
    player.SyncType = syncExternal; // as the viewer plays capture devices
    player.AudioHook = true;
    player.SetInputFormat("capture");
    ASSERT_TRUE(player.Open(std::string("video=") + TestPatternName + ":audio=" + TestToneName, 0,
                            false))
        << player.LastErrorMessage();
    ASSERT_TRUE(events.WaitForState(psPlay)) << player.LastErrorMessage();
    EXPECT_EQ(player.AudioDriver(), "pulseaudio");
    // Sound flows into the server.
    int64_t firstHook = AV_NOPTS_VALUE;
    ASSERT_TRUE(test::WaitUntil([&] { return (firstHook = events.LastHookPts) != AV_NOPTS_VALUE; }, 10000));
    ASSERT_TRUE(test::WaitUntil([&] { return events.LastHookPts > firstHook; }, 10000));

    // The sound really goes to this test's server.
    EXPECT_NE(test::RunCommand("pactl list short sink-inputs 2>/dev/null"), "");

    size_t linesBefore = log.Lines().size();
    server.Kill();
    // Either the picture keeps its clock going, or the playback ends and the log says why.
    events.ClearPositions();
    bool goesOn = test::WaitUntil([&] {
      std::vector<test::TPositionRecord> p = events.Positions();
      return p.size() >= 2 && p.back().Position > p.front().Position + 1000000;
    }, 8000);
    std::printf("after the sound server's death: %s (%zu position reports, %d end reports)\n",
                goesOn ? "the playback went on" : "the playback stopped", events.Positions().size(),
                events.Count(psEnd) + events.Count(psStop));
    if (!goesOn) {
      log.Sync();
      std::vector<test::TCapturedLine> lines = log.Lines();
      bool told = false;
      for (size_t i = linesBefore; i < lines.size(); ++i) told = told || lines[i].Level <= llWarning;
      EXPECT_TRUE(told) << "the playback stopped without a warning or error in the log";
    }

    faults::ExpectPromptStop(player, events, "after the sound server's death");
  }
  UnregisterOwnInputFormat(CaptureInputFormat());
  SetTestSourcesEnabled(false);
}

} // namespace
} // namespace ziv
