// The viewer's Start and Stop on the test devices and the sound server, driven as a person
// would click, with what the memo and the panel show.
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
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
#include "tests/app/ViewerApp.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

// Drives the window's Start and Stop handlers and judges them by the counts of play states, the
// memo's text and the panel's Playing flag. The tests wait for a count or a line rather than
// assume that a click has taken effect on return. Two helpers read this process's figures from
// /proc, so that the fifty-cycle test can compare threads and memory with a baseline taken after
// one cycle. The last test needs no window here: it runs the viewer as a separate process and
// reads its log file.
int ThreadCount() {
  int n = 0;
  if (DIR *d = ::opendir("/proc/self/task")) {
    while (dirent *e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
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
  // The condition is never true, so the wait runs its full time and threads still ending are gone
  // before the baseline is counted.
  WaitUntil([] { return false; }, 300);
  int threads = ThreadCount();
  long rss = ResidentKB();
  QElapsedTimer clock;
  qint64 opening = 0, stopping = 0;
  // The counts are totals and the first cycle left both at 1, so cycle i waits for i. From 2 to 51
  // makes the fifty cycles that the averages divide by.
  for (int i = 2; i <= 51; ++i) {
    clock.start();
    window->btnStartClick();
    ASSERT_TRUE(WaitUntil([&] { return Count(psPlay) == i; })) << "cycle " << i;
    // restart() returns the opening time and sets the clock to zero, so the time read after Stop
    // covers the stopping alone.
    opening += clock.restart();
    window->btnStopClick();
    ASSERT_TRUE(WaitUntil([&] { return Count(psStop) == i; })) << "cycle " << i;
    stopping += clock.elapsed();
  }
  std::printf("Start to playing %.1f ms, Stop to stopped %.1f ms on average\n", opening / 50.0,
              stopping / 50.0);
  WaitUntil([] { return false; }, 300);
  EXPECT_LE(ThreadCount(), threads);
  long grown = ResidentKB() - rss;
  std::printf("threads %d -> %d, resident memory grew by %ld KB over 50 cycles\n", threads,
              ThreadCount(), grown);
  // Both figures are in KB: the limit is 20480 KB, about 410 KB a cycle.
  EXPECT_LT(grown, 20 * 1024);
  // The window still answers.
  EXPECT_TRUE(WaitUntil([&] {
    QApplication::processEvents();
    return window->isVisible();
  }));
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
