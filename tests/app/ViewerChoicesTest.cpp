// What the user chose happens, or the viewer says why not: a device named on the command line
// that is not there is not replaced by another one in silence, a device named there plays
// although the last run unchecked its box, and a screen region off the screen is refused in
// the settings dialog with the reason, not later by the capture in the log alone.
#include <functional>

#include <gtest/gtest.h>

#include "app/LumacapDevices.h"
#include "app/ModesDialog.h"
#include "tests/app/ViewerApp.h"

namespace ziv {
namespace {

using ViewerChoicesTest = test::TViewerWindowTest;

TViewerOptions Switches(const QString &video, const QString &audio, bool start) {
  TViewerOptions o;
  o.TestSources = true;
  o.Video = video;
  o.Audio = audio;
  o.Start = start;
  return o;
}

TEST_F(ViewerChoicesTest, WhatWasChosenHappensOrTheViewerSaysWhy) {
  // The screen's region, chosen in its dialog: the text the dialog shows when OK is pressed.
  auto offTheScreen = [this](TfrmLumacap &w) -> QString {
    int screen = -1;
    for (int i = 0; i < w.cboVideoDevices->count(); ++i)
      if (w.cboVideoDevices->itemText(i).startsWith("video=Screen :")) screen = i;
    if (screen < 0) return "no screen listed";
    w.cboVideoDevices->setCurrentIndex(screen);
    QString said = "no dialog";
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
      for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<TModesDialog *>(top); d && d->isVisible() && d->spnGrabX) {
          answer.stop();
          // The screen at its own size, from 100 pixels in: its right part is off the screen.
          d->spnGrabX->setValue(100);
          d->accept();
          said = d->isVisible() && d->lblProblem->isVisible() ? d->lblProblem->text() : "accepted";
          d->reject();
        }
    });
    answer.start();
    w.ShowDeviceSettings(ccVideo);
    EXPECT_TRUE(w.DeviceOptions(CurrentEntry(w.cboVideoDevices)).isEmpty()) << "nothing taken";
    return said;
  };
  const struct {
    const char *Name;
    TViewerOptions Options;
    bool PlayVideoBefore;
    std::function<QString(TfrmLumacap &)> Act; // what the viewer said, when not in the log
    QString Said;
    bool Plays;
  } cases[] = {
      {"--video \"No Such Cam\" --start", Switches("No Such Cam", "", true), true, nullptr,
       QString(NotStartedText).arg(QString(NoNamedDeviceText).arg("video", "No Such Cam")), false},
      {"--video \"Test Pattern\" --start, Play Video unchecked by the last run",
       Switches("Test Pattern", "Test Tone", true), false, nullptr,
       QString(SwitchChecksText).arg("Play Video", "--video", "Test Pattern"), true},
      {"a screen region off the screen", Switches("", "", false), true, offTheScreen,
       "This region cannot be captured: the region 1280x720 at 100,0 does not fit on the screen 1280x720.", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    window.reset();
    OpenViewerSettings()->clear();
    OpenViewerSettings()->setValue(SettingKey::PlayVideo, c.PlayVideoBefore);
    window = std::make_unique<TfrmLumacap>(c.Options);
    window->show();
    if (c.Act) {
      EXPECT_EQ(c.Act(*window), c.Said);
    } else {
      EXPECT_TRUE(WaitUntil([&] { return MemoHas(c.Said); })) << window->mmoLog->toPlainText().toStdString();
    }
    if (c.Plays) {
      EXPECT_TRUE(WaitUntil([&] { return window->ZIVadaru->Video.Stats.Snapshot().FramesShown > 2; }))
          << window->mmoLog->toPlainText().toStdString();
      EXPECT_TRUE(window->chkVideo->isChecked());
    } else {
      // The refusal is all that happened: no playback began.
      EXPECT_FALSE(window->Panel1->Playing());
      EXPECT_EQ(window->ZIVadaru->Video.Stats.Snapshot().FramesShown, 0);
    }
    if (c.Options.Start && !c.Plays) {
      EXPECT_EQ(window->Panel1->Caption(), c.Said);
    }
  }
}

} // namespace
} // namespace ziv
