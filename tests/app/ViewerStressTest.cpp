// The viewer used roughly, as people do: Start and Stop clicked in quick pairs, the window
// resized and the log level changed while it plays, the window closed while it plays. The
// program must survive all of it with the picture still moving, and every handler of the
// window must run on the main thread (Qt's widgets are not to be touched from elsewhere).
#include <QApplication>
#include <random>

#include <gtest/gtest.h>

#include "binding/MyUtils.h"
#include "tests/app/ViewerApp.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

class ViewerStressTest : public test::TViewerWindowTest {
protected:
  void SetUp() override {
    TViewerWindowTest::SetUp();
    // The window's own handlers run after a check of the thread they run on.
    TPlayStateEvent state = window->ZIVadaru->OnState.Get();
    window->ZIVadaru->OnState = [this, state](TFFBaseComponent *sender, TPlayState s) {
      offMainThread += IsMainThread() ? 0 : 1;
      state(sender, s);
    };
    TFileOpenEvent open = window->ZIVadaru->OnFileOpen.Get();
    window->ZIVadaru->OnFileOpen = [this, open](TFFBaseComponent *sender, int64_t d, int w, int h,
                                                int &sw, int &sh) {
      offMainThread += IsMainThread() ? 0 : 1;
      open(sender, d, w, h, sw, sh);
    };
    TNotifyEvent failed = window->ZIVadaru->OnOpenFailed.Get();
    window->ZIVadaru->OnOpenFailed = [this, failed](TFFBaseComponent *sender) {
      offMainThread += IsMainThread() ? 0 : 1;
      failed(sender);
    };
    // As the window's own handler does: the line goes into the memo.
    // (Through the memo itself: lines still come while the window is being destroyed.)
    QPlainTextEdit *memo = window->mmoLog;
    window->FFLogger->SetOnLog([this, memo](const TFFBaseComponent *, int, TLogLevel,
                                            const std::string &line) {
      offMainThread += IsMainThread() ? 0 : 1;
      memo->appendPlainText(QString::fromStdString(line));
    });
    Choose(window->cboVideoDevices, "video=Test Pattern");
    Choose(window->cboAudioDevices, "audio=Test Tone");
  }

  // True when pictures keep arriving for a second.
  bool PictureMoves() {
    int before = pictures;
    Serve(1000);
    return pictures - before >= 5;
  }

  std::atomic<int> offMainThread{0};
};

TEST_F(ViewerStressTest, QuickClicksResizesAndLevelChangesLeaveTheViewerPlaying) {
  test::TWatchdog watchdog("the viewer stress test", 240);
  window->btnStart->click();
  ASSERT_TRUE(WaitUntil([&] { return Count(psPlay) == 1; })) << window->mmoLog->toPlainText().toStdString();
  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> pause(0, 80);
  const int levels[] = {llTrace, llDebug, llVerbose, llInfo};
  for (int pair = 0; pair < 40; ++pair) {
    window->btnStart->click();
    Serve(pause(random));
    window->btnStop->click();
    Serve(pause(random));
    if (pair % 5 == 2) window->resize(660 + 40 * (pair % 3), 407 + 30 * (pair % 4));
    if (pair % 7 == 3) window->cboLogLevel->setCurrentIndex(levels[(pair / 7) % 4]);
  }
  window->cboLogLevel->setCurrentIndex(llInfo);
  // The last click leaves it playing again, with the picture moving.
  window->btnStart->click();
  int plays = Count(psPlay);
  ASSERT_TRUE(WaitUntil([&] { return Count(psPlay) > plays || window->ZIVadaru->Session; }, 20000));
  EXPECT_TRUE(WaitUntil([&] { return PictureMoves(); }, 20000));
  window->resize(800, 500);
  EXPECT_TRUE(PictureMoves());
  EXPECT_EQ(offMainThread, 0);
  // Closed while it plays.
  window->close();
  window.reset();
  EXPECT_EQ(offMainThread, 0);
}

TEST_F(ViewerStressTest, ClosingWhileAnOpenIsUnderWayEndsPromptly) {
  test::TWatchdog watchdog("closing during an open", 60);
  for (int i = 0; i < 5; ++i) {
    window->btnStart->click();
    Serve(i * 15);
    window->btnStop->click();
    window->btnStart->click();
  }
  window->close();
  window.reset();
  EXPECT_EQ(offMainThread, 0);
}

} // namespace
} // namespace ziv
