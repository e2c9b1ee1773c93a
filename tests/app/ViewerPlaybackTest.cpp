// The viewer's Start and Stop on the test devices and the sound server, driven as a person
// would click, with what the memo and the panel show.
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/LumacapFrm.h"
#include "app/ViewerSetup.h"
#include "capture/CaptureDevices.h"
#include "capture/CaptureInput.h"
#include "options/FFmpegOpt.h"
#include "binding/MyUtils.h"
#include "player/window/SDLLoader.h"
#include "tests/app/ViewerApp.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

// Qt's global thread pool grows on demand (its image scaling and conversions hand slices to it)
// up to one thread per core, and lets a thread go only after 30 s idle: how many it holds says
// how busy the machine was, not what a playback left behind.
constexpr const char *QtPoolThreadName = "Thread (pooled)";

// The names of the process's threads but Qt's pool, sorted.
std::vector<std::string> ThreadNames() {
  std::vector<std::string> names;
  if (DIR *d = ::opendir("/proc/self/task")) {
    while (dirent *e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name != QtPoolThreadName) names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Joined(const std::vector<std::string> &names) {
  std::string text;
  for (const std::string &n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

// Takes the first word of each line as a key and returns the number after "VmRSS:", so "VmRSS:
// 51200 kB" gives 51200. Without such a line, or without the file, the result is 0.
long ResidentKB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
    // Drops the rest of the line, so that the next read starts at a key and not at this line's
    // value.
    status.ignore(1 << 16, '\n');
  }
  return 0;
}

using ViewerPlaybackTest = test::TViewerWindowTest;

TEST_F(ViewerPlaybackTest, StartDescribesTheInputAndStopEndsIt) {
  // With video off the input name is the audio part alone, which the memo lines below expect.
  window->chkVideo->setChecked(false);
  Choose(window->cboAudioDevices, "audio=Test Tone");
  window->btnStartClick();
  ASSERT_TRUE(WaitUntil([&] { return Count(psPlay) == 1; })) << window->mmoLog->toPlainText().toStdString();
  EXPECT_TRUE(MemoHas("File Name: audio=Test Tone"));
  EXPECT_TRUE(MemoHas("Format Name: capture"));
  EXPECT_TRUE(MemoHas("Audio: pcm_s16le"));
  window->btnStopClick();
  EXPECT_TRUE(WaitUntil([&] { return Count(psStop) == 1; }));
  EXPECT_FALSE(window->Panel1->Playing());
}

TEST_F(ViewerPlaybackTest, StartTwiceStopsTheFirstPlaybackBeforeOpeningAgain) {
  window->chkVideo->setChecked(false);
  Choose(window->cboAudioDevices, "audio=Test Tone");
  window->btnStartClick();
  ASSERT_TRUE(WaitUntil([&] { return Count(psPlay) == 1; }));
  window->btnStartClick();
  ASSERT_TRUE(WaitUntil([&] { return Count(psPlay) == 2; }));
  // One stop for two plays: the second Start ended the first playback, and the second is still
  // running.
  EXPECT_EQ(Count(psStop), 1);
  EXPECT_EQ(window->mmoLog->toPlainText().count("File Name: audio=Test Tone"), 2);
}

TEST_F(ViewerPlaybackTest, AnUnknownDeviceFailsTheOpenWithALineNamingIt) {
  window->chkVideo->setChecked(false);
  Choose(window->cboAudioDevices, "audio=No Such Microphone");
  window->btnStartClick();
  EXPECT_TRUE(WaitUntil([&] { return MemoHas("Audio device \"No Such Microphone\" not found"); }));
  EXPECT_TRUE(WaitUntil([&] { return MemoHas("audio=No Such Microphone: No such device"); }))
      << window->mmoLog->toPlainText().toStdString();
  EXPECT_TRUE(WaitUntil([&] { return !window->Panel1->Playing(); }));
}

TEST_F(ViewerPlaybackTest, FiftyStartsAndStopsLeaveNoThreadsAndLittleMemory) {
  window->chkVideo->setChecked(false);
  Choose(window->cboAudioDevices, "audio=Test Tone");
  // One cycle first: libraries, SDL and the sound server's client settle in.
  window->btnStartClick();
  ASSERT_TRUE(WaitUntil([&] { return Count(psPlay) == 1; }));
  window->btnStopClick();
  ASSERT_TRUE(WaitUntil([&] { return Count(psStop) == 1; }));
  WaitUntil([] { return false; }, 300);
  std::vector<std::string> threads = ThreadNames();
  long rss = ResidentKB();
  QElapsedTimer clock;
  qint64 opening = 0, stopping = 0;
  for (int i = 2; i <= 51; ++i) {
    clock.start();
    window->btnStartClick();
    ASSERT_TRUE(WaitUntil([&] { return Count(psPlay) == i; })) << "cycle " << i;
    opening += clock.restart();
    window->btnStopClick();
    ASSERT_TRUE(WaitUntil([&] { return Count(psStop) == i; })) << "cycle " << i;
    stopping += clock.elapsed();
  }
  std::printf("Start to playing %.1f ms, Stop to stopped %.1f ms on average\n", opening / 50.0,
              stopping / 50.0);
  WaitUntil([] { return false; }, 300);
  // Threads still ending are waited for: a Stop returns before SDL's own let go.
  std::vector<std::string> after;
  WaitUntil([&] { return (after = ThreadNames()).size() <= threads.size(); }, 2000);
  EXPECT_LE(after.size(), threads.size()) << Joined(threads) << " -> " << Joined(after);
  long grown = ResidentKB() - rss;
  std::printf("threads %zu -> %zu, resident memory grew by %ld KB over 50 cycles\n",
              threads.size(), after.size(), grown);
#ifndef __SANITIZE_ADDRESS__
  EXPECT_LT(grown, 20 * 1024);
#else
  // Freed memory waits in AddressSanitizer's quarantine (256 MB) before it is used again: the
  // resident size tells nothing here, the leak checker at the end judges instead.
  (void)grown;
#endif
  // The window still answers.
  EXPECT_TRUE(WaitUntil([&] {
    QApplication::processEvents();
    return window->isVisible();
  }));
}

// A user's SDL_AUDIODRIVER and SDL_VIDEODRIVER name the drivers the viewer asks for, where the
// player would otherwise remove them and let SDL choose: a known one is used, an unknown one
// fails the open with the player's error in the log and on the panel.
TEST_F(ViewerPlaybackTest, TheUsersSDLDriversAreTheOnesAskedFor) {
  // The window reads the variables when it is made; SDL is started anew for each case, when
  // the last player has left it.
  window.reset();
  const struct {
    const char *Variable, *Value;
    std::string Expected;
    bool Plays;
  } cases[] = {
      {"SDL_AUDIODRIVER", "dummy", StrPrintf(CurrentAudioDriverText, "dummy"), true},
      {"SDL_AUDIODRIVER", "nosuchsound", StrPrintf(AudioDriverNotAvailableText, "nosuchsound"), false},
      {"SDL_VIDEODRIVER", "nosuchvideo", StrPrintf(VideoDriverNotAvailableText, "nosuchvideo"), false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.Variable) + "=" + c.Value);
    ::setenv(c.Variable, c.Value, 1);
    auto viewer = std::make_unique<TfrmLumacap>();
    viewer->show();
    Choose(viewer->cboVideoDevices, "video=Test Pattern");
    Choose(viewer->cboAudioDevices, "audio=Test Tone");
    bool played = false;
    viewer->ZIVadaru->OnState = [&](TFFBaseComponent *, TPlayState s) { played |= s == psPlay; };
    viewer->btnStartClick();
    QString expected = QString::fromStdString(c.Expected);
    EXPECT_TRUE(WaitUntil([&] { return viewer->mmoLog->toPlainText().contains(expected); }))
        << viewer->mmoLog->toPlainText().toStdString();
    if (c.Plays) {
      EXPECT_TRUE(WaitUntil([&] { return played; }));
    } else {
      EXPECT_TRUE(WaitUntil([&] { return !viewer->Panel1->Playing(); }));
      EXPECT_EQ(viewer->Panel1->Caption().toStdString(), c.Expected);
      EXPECT_FALSE(played);
    }
    viewer.reset();
    ::unsetenv(c.Variable);
  }
}

// Libraries that cannot be loaded put the loader's text into the panel's caption; the viewer is
// run as a program beside a LibAV folder whose avutil is not a library.
TEST(ViewerLibraries, ALibraryThatCannotBeLoadedIsNamedInThePanel) {
  QTemporaryDir dir;
  ASSERT_TRUE(QFile::copy(LUMACAP_PROGRAM, dir.filePath("lumacap")));
  QFile::setPermissions(dir.filePath("lumacap"), QFile::ReadOwner | QFile::ExeOwner);
  QDir(dir.path()).mkdir("LibAV");
  std::string avutil = "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR);
  // The folder has to exist already, as a stream does not create one. The unnamed stream closes at
  // the end of this statement, so the text is on disk before the viewer starts.
  std::ofstream(dir.filePath("LibAV/").toStdString() + avutil) << "not a library";
  QString log = dir.filePath("viewer.log");
  test::EnsureDisplay();
  QProcess viewer;
  viewer.start(dir.filePath("lumacap"), {"--test-sources", "--start", "--log-file", log,
                                         "--quit-after", "3"});
  // The viewer ends by itself through --quit-after; the 30 seconds are only the upper limit.
  ASSERT_TRUE(viewer.waitForFinished(30000));
  std::ifstream in(log.toStdString());
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("Load library " + dir.filePath("LibAV/").toStdString() + avutil + " error(#8)"),
            std::string::npos)
      << text;
}

} // namespace
} // namespace ziv
