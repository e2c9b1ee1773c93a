// The X side of a playback cut away while it plays. The client that owns the window is killed
// (xdotool windowkill) under the viewer and under zivplay: the process ends with a line and a
// status other than 0, or, when only the window it was given went away, plays on and says so.
// A host window destroyed under the player is logged and reported through OnError; the
// sound plays on, a new window is drawn into, and Stop stays prompt. An X error on SDL's
// connection is logged and nothing else. Nothing crashes.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "player/video/RenderSurface.h"
#include "player/window/SDLLoader.h"
#include "tests/faults/FaultSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PlayerEvents.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/ProgramWindow.h"
#include "tests/support/TestSupport.h"

// Last: the X11 headers and their macros.
#include "player/window/X11Stubs.h"
#include <SDL_syswm.h>

namespace ziv {
namespace {

constexpr int Runs = 10;
// Generous: the machine may be busy with other programs.
constexpr int StartMs = 60000;
constexpr int EndMs = 60000;

std::string FileText(const std::string &path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// A program run by the test, its standard output and error in one file. Killed when the test
// is done with it, or when the test program ends in any way.
using TChild = test::TProgramRun;

// The first window id that `xdotool search ...` finds; 0 when none shows up in time. Asked
// again and again rather than with --sync: other tests on the same display make and destroy
// windows, and a window that goes away while xdotool walks the tree ends that search with an
// X error and no result.
TWindowHandle FindWindow(const std::string &search) {
  TWindowHandle window = 0;
  test::WaitUntil(
      [&] {
        std::string found = test::RunCommand("timeout 10 xdotool search " + search + " 2>/dev/null");
        window = TWindowHandle(std::strtoull(found.c_str(), nullptr, 10));
        if (window == 0) ::usleep(50000);
        return window != 0;
      },
      StartMs);
  return window;
}

void KillClientOf(TWindowHandle window) {
  int status = 0;
  test::RunCommand("xdotool windowkill " + std::to_string(window) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << "xdotool windowkill " << window;
}

// A window of another client, standing in for a host application's video panel.
class THelperWindow {
public:
  THelperWindow(const std::string &name, const std::string &folder)
      : child_({"xmessage", "-name", name, "-geometry", "320x240", "host window"},
               folder + "/" + name + ".out") {
    handle_ = FindWindow("--classname " + name);
  }
  TWindowHandle Handle() const { return handle_; }
  // The client ends; the X server destroys its windows.
  void Destroy() {
    ::kill(child_.Pid(), SIGTERM);
    child_.WaitForEnd(EndMs);
  }

private:
  TChild child_;
  TWindowHandle handle_ = 0;
};

std::string Describe(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  return "status " + std::to_string(status);
}

// The lines this system writes when it ends a process whose X side went away.
bool SaysWhyItEnded(const std::string &output) {
  return output.find("the connection to the X server") != std::string::npos ||
         output.find("exit while a player plays") != std::string::npos;
}

// A minute of picture and sound, longer than every wait below.
std::string PictureAndSoundClip() {
  return test::MediaFile("window-loss.ts",
                         "-f lavfi -i testsrc=size=320x240:rate=25:duration=60 "
                         "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=60 "
                         "-c:v mpeg2video -b:v 300k -c:a mp2 -b:a 64k -f mpegts");
}

class WindowLossTest : public testing::Test {
protected:
  void SetUp() override {
    test::EnsureDisplay();
    test::EnsureSoundServer();
    folder = test::TempDir("window-loss");
  }
  std::string folder;
};

// The viewer's X connection is Qt's: Qt ends the process from its event loop while the
// player's threads still draw.
TEST_F(WindowLossTest, TheViewerEndsWithAMessageWhenItsXClientIsKilled) {
#ifndef LUMACAP_PROGRAM
  GTEST_SKIP() << "the viewer is not part of this build";
#else
  ::setenv("LUMACAP_HIDE_DEVICES", "1", 1);
  for (int run = 1; run <= Runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    std::string log = folder + "/lumacap-" + std::to_string(run) + ".log";
    std::remove(log.c_str());
    TChild viewer({LUMACAP_PROGRAM, "--test-sources", "--video", "Test Pattern", "--audio",
                   "Test Tone", "--start", "--log-file", log},
                  folder + "/lumacap-" + std::to_string(run) + ".out");
    // Pictures are drawn once the render surface exists.
    ASSERT_TRUE(test::WaitUntil(
        [&] { return FileText(log).find("Current render driver") != std::string::npos; }, StartMs))
        << viewer.Output() << FileText(log);
    TWindowHandle window = FindWindow("--onlyvisible --pid " + std::to_string(viewer.Pid()));
    ASSERT_NE(window, 0u);
    KillClientOf(window);
    ASSERT_TRUE(viewer.WaitForEnd(EndMs)) << "the viewer did not end";
    std::string output = viewer.Output();
    std::printf("run %d: %s\n", run, Describe(viewer.WaitStatus()).c_str());
    ASSERT_TRUE(WIFEXITED(viewer.WaitStatus())) << Describe(viewer.WaitStatus()) << "\n" << output;
    EXPECT_NE(WEXITSTATUS(viewer.WaitStatus()), 0);
    EXPECT_TRUE(SaysWhyItEnded(output)) << output;
  }
#endif
}

// zivplay's own window is SDL's: killing its client cuts SDL's connection.
TEST_F(WindowLossTest, ZivplayEndsWithAMessageWhenItsOwnWindowsClientIsKilled) {
  for (int run = 1; run <= Runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    TChild zivplay({ZIVPLAY_PROGRAM, "--format", "capture", "--test-sources",
                    "video=Test Pattern:audio=Test Tone"},
                   folder + "/zivplay-own-" + std::to_string(run) + ".out");
    ASSERT_TRUE(test::WaitUntil(
        [&] { return zivplay.Output().find("Current render driver") != std::string::npos; },
        StartMs))
        << zivplay.Output();
    TWindowHandle window = FindWindow("--onlyvisible --pid " + std::to_string(zivplay.Pid()));
    ASSERT_NE(window, 0u);
    KillClientOf(window);
    ASSERT_TRUE(zivplay.WaitForEnd(EndMs)) << "zivplay did not end";
    std::string output = zivplay.Output();
    std::printf("run %d: %s\n", run, Describe(zivplay.WaitStatus()).c_str());
    ASSERT_TRUE(WIFEXITED(zivplay.WaitStatus())) << Describe(zivplay.WaitStatus()) << "\n" << output;
    EXPECT_NE(WEXITSTATUS(zivplay.WaitStatus()), 0);
    EXPECT_TRUE(SaysWhyItEnded(output)) << output;
  }
}

// With --window the window belongs to another client: killing that client takes only the
// window away. zivplay plays on and says so, and still ends cleanly when interrupted.
TEST_F(WindowLossTest, ZivplayPlaysOnWhenTheClientOfItsHostWindowIsKilled) {
  for (int run = 1; run <= Runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    THelperWindow host("lumahost" + std::to_string(::getpid()) + "-" + std::to_string(run), folder);
    ASSERT_NE(host.Handle(), 0u);
    TChild zivplay({ZIVPLAY_PROGRAM, "--window", std::to_string(host.Handle()), "--format",
                    "capture", "--test-sources", "video=Test Pattern:audio=Test Tone"},
                   folder + "/zivplay-host-" + std::to_string(run) + ".out");
    ASSERT_TRUE(test::WaitUntil(
        [&] { return zivplay.Output().find("Current render driver") != std::string::npos; },
        StartMs))
        << zivplay.Output();
    KillClientOf(host.Handle());
    char line[128];
    std::snprintf(line, sizeof line, HostWindowDestroyedText, static_cast<unsigned long>(host.Handle()));
    bool told = test::WaitUntil([&] { return zivplay.Output().find(line) != std::string::npos; },
                                EndMs);
    std::string output = zivplay.Output();
    ASSERT_TRUE(told) << output;
    ASSERT_TRUE(zivplay.Running()) << Describe(zivplay.WaitStatus()) << "\n" << output;
    ::kill(zivplay.Pid(), SIGINT);
    ASSERT_TRUE(zivplay.WaitForEnd(EndMs)) << "zivplay did not end on SIGINT";
    std::printf("run %d: %s after SIGINT\n", run, Describe(zivplay.WaitStatus()).c_str());
    EXPECT_TRUE(WIFEXITED(zivplay.WaitStatus())) << Describe(zivplay.WaitStatus()) << "\n"
                                             << zivplay.Output();
  }
}

// The host destroys the window it gave the player. The player stops drawing into it, logs a
// line that names it and calls OnError; the sound and the clock go on, a new ScreenHandle is
// drawn into, and Stop returns promptly.
TEST_F(WindowLossTest, AHostWindowDestroyedWhilePlayingIsReportedAndPlaybackGoesOn) {
  test::PreparePlayback();
  // SDL must start with its X11 video for this player.
  if (TSDLLoader *loader = TSDLLoader::Existing(); loader && loader->Started()) loader->Leave(nullptr);
  std::string name = "lumahost" + std::to_string(::getpid());
  auto host = std::make_unique<THelperWindow>(name + "-first", folder);
  ASSERT_NE(host->Handle(), 0u);
  test::TLogCapture log;
  TZIVadaru player;
  test::TPlayerEvents events{player};
  std::mutex errorLock;
  std::vector<std::string> errors;
  player.OnError = [&](TFFBaseComponent *, TErrorType, const std::string &message) {
    std::lock_guard guard(errorLock);
    errors.push_back(message);
  };
  std::atomic<int> pictures{0};
  player.OnVideoRender = [&](TFFBaseComponent *) { pictures += 1; };
  player.SetAudioDriver("pulseaudio");
  ASSERT_TRUE(player.Open(PictureAndSoundClip(), host->Handle(), false))
      << player.LastErrorMessage();
  ASSERT_TRUE(events.WaitForState(psPlay)) << player.LastErrorMessage();
  ASSERT_TRUE(test::WaitUntil([&] { return pictures > 0; }, StartMs)) << player.LastErrorMessage();

  TWindowHandle gone = host->Handle();
  host->Destroy();
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        std::lock_guard guard(errorLock);
        return !errors.empty();
      },
      EndMs))
      << "no OnError after the host window was destroyed";
  char text[128];
  std::snprintf(text, sizeof text, HostWindowDestroyedText, static_cast<unsigned long>(gone));
  {
    std::lock_guard guard(errorLock);
    EXPECT_EQ(errors.front(), text);
    EXPECT_EQ(errors.size(), 1u);
  }
  EXPECT_TRUE(log.WaitFor(text)) << "no log line names the window";

  // Playback goes on without drawing: a second of it passes with no picture drawn.
  int drawn = pictures;
  events.ClearPositions();
  EXPECT_TRUE(test::WaitUntil(
      [&] {
        std::vector<test::TPositionRecord> p = events.Positions();
        return p.size() >= 2 && p.back().Position > p.front().Position + 1000000;
      },
      EndMs))
      << "the playback did not go on";
  EXPECT_EQ(pictures, drawn);
  EXPECT_EQ(events.Count(psStop), 0);

  // A window the host names again is drawn into (X may give it the id of the old one).
  host = std::make_unique<THelperWindow>(name + "-second", folder);
  ASSERT_NE(host->Handle(), 0u);
  player.SetScreenHandle(host->Handle());
  EXPECT_TRUE(test::WaitUntil([&] { return pictures > drawn; }, EndMs))
      << "nothing was drawn into the new window";

  faults::ExpectPromptStop(player, events, "after the host window was destroyed");
}

// Xlib's default answer to an X error is to end the process, and SDL's handler hands every
// error on to it. An error on SDL's connection is logged instead, and the pictures go on.
TEST_F(WindowLossTest, AnXErrorOnSDLsConnectionIsLoggedAndPlaybackGoesOn) {
  test::PreparePlayback();
  if (TSDLLoader *loader = TSDLLoader::Existing(); loader && loader->Started()) loader->Leave(nullptr);
  ASSERT_TRUE(X11Stubs::Load());
  auto freePixmap = reinterpret_cast<decltype(&::XFreePixmap)>(
      ::dlsym(::dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD), "XFreePixmap"));
  ASSERT_NE(freePixmap, nullptr);
  test::TLogCapture log;
  TZIVadaru player;
  test::TPlayerEvents events{player};
  std::atomic<int> pictures{0};
  player.OnVideoRender = [&](TFFBaseComponent *) { pictures += 1; };
  player.SetAudioDriver("pulseaudio");
  ASSERT_TRUE(player.Open(PictureAndSoundClip(), 0, false)) << player.LastErrorMessage();
  ASSERT_TRUE(events.WaitForState(psPlay)) << player.LastErrorMessage();
  ASSERT_TRUE(test::WaitUntil([&] { return pictures > 0; }, StartMs)) << player.LastErrorMessage();

  Display *display = nullptr;
  {
    std::lock_guard surface(player.Video.Surface.SurfaceLock);
    SDL_SysWMinfo wm{};
    SDL_VERSION(&wm.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(player.Video.Surface.Window(), &wm));
    ASSERT_EQ(wm.subsystem, SDL_SYSWM_X11);
    display = wm.info.x11.display;
  }
  // No client owns the id 1: the server answers BadPixmap.
  freePixmap(display, 1);
  XSync(display, False);
  EXPECT_TRUE(log.WaitFor("X error on ")) << "the X error was not logged";
  int drawn = pictures;
  EXPECT_TRUE(test::WaitUntil([&] { return pictures > drawn; }, EndMs)) << "the pictures stopped";

  faults::ExpectPromptStop(player, events, "after an X error on SDL's connection");
}

} // namespace
} // namespace ziv
