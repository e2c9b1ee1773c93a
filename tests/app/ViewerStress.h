#pragma once
// The viewer used roughly, as people do: Start and Stop clicked in quick pairs, the window
// resized and the log level changed while it plays, the window closed while it plays. The
// program must survive all of it with the picture still moving, and every handler of the
// window must run on the main thread (Qt's widgets are not to be touched from elsewhere).
// On any window fixture: the X11 one here, the Wayland one of tests/wayland.
#include <QApplication>
#include <atomic>
#include <random>

#include <gtest/gtest.h>

#include "binding/MyUtils.h"
#include "tests/app/ViewerApp.h"
#include "tests/support/TestSupport.h"

namespace ziv::test {

template <class TWindowFixture> class TViewerStressTest : public TWindowFixture {
protected:
  void SetUp() override {
    TWindowFixture::SetUp();
    auto &player = *this->window->ZIVadaru;
    // The window's own handlers run after a check of the thread they run on.
    TPlayStateEvent state = player.OnState.Get();
    player.OnState = [this, state](TFFBaseComponent *sender, TPlayState s) {
      offMainThread += IsMainThread() ? 0 : 1;
      state(sender, s);
    };
    TFileOpenEvent open = player.OnFileOpen.Get();
    player.OnFileOpen = [this, open](TFFBaseComponent *sender, int64_t d, int w, int h, int &sw, int &sh) {
      offMainThread += IsMainThread() ? 0 : 1;
      open(sender, d, w, h, sw, sh);
    };
    TNotifyEvent failed = player.OnOpenFailed.Get();
    player.OnOpenFailed = [this, failed](TFFBaseComponent *sender) {
      offMainThread += IsMainThread() ? 0 : 1;
      failed(sender);
    };
    // As the window's own handler does: the line goes into the memo.
    // (Through the memo itself: lines still come while the window is being destroyed.)
    QPlainTextEdit *memo = this->window->mmoLog;
    this->window->FFLogger->SetOnLog([this, memo](const TFFBaseComponent *, int, TLogLevel,
                                                  const std::string &line) {
      offMainThread += IsMainThread() ? 0 : 1;
      memo->appendPlainText(QString::fromStdString(line));
    });
    this->Choose(this->window->cboVideoDevices, "video=Test Pattern");
    this->Choose(this->window->cboAudioDevices, "audio=Test Tone");
  }

  // True when pictures keep arriving for a second.
  bool PictureMoves() {
    int before = this->pictures;
    this->Serve(1000);
    return this->pictures - before >= 5;
  }

  void QuickClicksResizesAndLevelChanges() {
    TWatchdog watchdog("the viewer stress test", 240);
    auto &w = *this->window;
    w.btnStart->click();
    ASSERT_TRUE(this->WaitUntil([&] { return this->Count(psPlay) == 1; })) << w.mmoLog->toPlainText().toStdString();
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> pause(0, 80);
    const int levels[] = {llTrace, llDebug, llVerbose, llInfo};
    for (int pair = 0; pair < 40; ++pair) {
      w.btnStart->click();
      this->Serve(pause(random));
      w.btnStop->click();
      this->Serve(pause(random));
      if (pair % 5 == 2) w.resize(660 + 40 * (pair % 3), 407 + 30 * (pair % 4));
      if (pair % 7 == 3) w.cboLogLevel->setCurrentIndex(levels[(pair / 7) % 4]);
    }
    w.cboLogLevel->setCurrentIndex(llInfo);
    // The last click leaves it playing again, with the picture moving.
    w.btnStart->click();
    int plays = this->Count(psPlay);
    ASSERT_TRUE(this->WaitUntil([&] { return this->Count(psPlay) > plays || w.ZIVadaru->Session; }, 20000));
    EXPECT_TRUE(this->WaitUntil([&] { return PictureMoves(); }, 20000));
    w.resize(800, 500);
    EXPECT_TRUE(PictureMoves());
    EXPECT_EQ(offMainThread, 0);
    // Closed while it plays.
    w.close();
    this->window.reset();
    EXPECT_EQ(offMainThread, 0);
  }

  void ClosingWhileAnOpenIsUnderWay() {
    TWatchdog watchdog("closing during an open", 60);
    auto &w = *this->window;
    for (int i = 0; i < 5; ++i) {
      w.btnStart->click();
      this->Serve(i * 15);
      w.btnStop->click();
      w.btnStart->click();
    }
    w.close();
    this->window.reset();
    EXPECT_EQ(offMainThread, 0);
  }

  std::atomic<int> offMainThread{0};
};

} // namespace ziv::test
