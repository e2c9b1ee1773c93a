// The small things a person trips over: the sound dialog's "1 channel" and its word that a
// choice is the next Start's, M and +/- telling over the picture what they did (and the figures
// saying the sound is muted rather than giving its level), the log pane keeping to its last
// line, and Save Log... in the home folder when there is no documents folder.
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QScrollBar>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/ModesDialog.h"
#include "tests/app/ViewerApp.h"
#include "tests/app/ViewerInput.h"
#include "tests/support/VideoTestSupport.h"

namespace ziv {
namespace {

using ViewerSmallFaultsTest = test::TViewerWindowTest;

TEST_F(ViewerSmallFaultsTest, TheSoundDialogCountsOneChannelAndSaysWhenItsChoiceApplies) {
  Choose(window->cboAudioDevices, "audio=Test Tone");
  QString own, note;
  QTimer answer;
  answer.setInterval(20);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    for (QWidget *top : QApplication::topLevelWidgets())
      if (auto *d = qobject_cast<TModesDialog *>(top); d && d->isVisible() && d->cboChannels) {
        answer.stop();
        own = d->cboChannels->itemText(0);
        for (QLabel *label : d->findChildren<QLabel *>())
          if (label->text() == NextStartText && label->isVisible()) note = label->text();
        d->cboSampleRate->setCurrentIndex(d->cboSampleRate->findData("16000"));
        d->accept();
      }
  });
  answer.start();
  window->ShowDeviceSettings(ccAudio);
  // The test tone is mono.
  EXPECT_EQ(own, "The device's own (1 channel)");
  EXPECT_EQ(note, NextStartText);
  EXPECT_TRUE(MemoHas(QString(DeviceOptionsText).arg("audio=Test Tone", "-sample_rate 16000")));
}

TEST_F(ViewerSmallFaultsTest, MuteAndVolumeKeysSayWhatTheyDidOverThePicture) {
  Choose(window->cboVideoDevices, "video=Test Pattern");
  Choose(window->cboAudioDevices, "audio=Test Tone");
  test::XClick(window->btnStart);
  ASSERT_TRUE(WaitUntil([&] { return Count(psPlay) == 1 && pictures > 2; }))
      << window->mmoLog->toPlainText().toStdString();
  // Each message stays until the next: a busy machine may take a while to show it.
  window->SoundMessageMs = 600000;
  test::XKey(window.get(), "i");
  ASSERT_TRUE(WaitUntil([&] { return window->LastFigures().AudioLevelDb > -1000; })) << "the tone's level";

  const struct {
    const char *Keys;
    QString Said;
    bool Muted;
  } steps[] = {{"m", QString(MutedMessageText).arg(100), true},
               {"minus", QString(MutedMessageText).arg(94), true},
               {"m", QString(VolumeMessageText).arg(94), false},
               {"plus", QString(VolumeMessageText).arg(100), false}};
  for (const auto &s : steps) {
    SCOPED_TRACE(s.Keys);
    test::XKey(window.get(), s.Keys);
    ASSERT_TRUE(WaitUntil([&] { return window->Message->isVisible() && window->Message->text() == s.Said; }))
        << window->Message->text().toStdString();
    // On the screen, over the picture: the message's dark box with its light text.
    QRect box = window->Message->geometry();
    qreal ratio = window->devicePixelRatioF();
    QRect device(qRound(box.x() * ratio), qRound(box.y() * ratio), qRound(box.width() * ratio),
                 qRound(box.height() * ratio));
    test::TScreenshot shot;
    EXPECT_TRUE(test::WaitForScreen(
        TWindowHandle(window->Panel1->winId()),
        [&](const test::TScreenshot &s) {
          return s.Count(device.x(), device.y(), device.width(), device.height(), {16, 16, 16}, 8) >
                     device.width() * device.height() / 2 &&
                 s.Count(device.x(), device.y(), device.width(), device.height(), {240, 240, 240}, 40) > 30;
        },
        shot));
    // The figures taken after the key say what is heard.
    int updates = window->FiguresUpdates();
    ASSERT_TRUE(WaitUntil([&] { return window->FiguresUpdates() > updates; }));
    EXPECT_EQ(window->LastFigures().Muted, s.Muted);
    EXPECT_EQ(window->Figures->text().contains(AudioMutedFigure), s.Muted) << window->Figures->text().toStdString();
    EXPECT_EQ(window->Figures->text().contains(" dB"), !s.Muted) << window->Figures->text().toStdString();
  }
  window->btnStopClick();
  EXPECT_TRUE(WaitUntil([&] { return Count(psStop) == 1; }));
}

TEST_F(ViewerSmallFaultsTest, TheLogPaneKeepsToItsLastLine) {
  const struct {
    const char *Name;
    bool ShownFirst; // else the lines come before the window is shown
    QSize After;     // the window's size once the lines are there; empty: kept
  } cases[] = {{"lines before the window shows", false, {}}, {"the pane narrowed after the lines", true, {480, 407}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    window.reset();
    window = std::make_unique<TfrmLumacap>();
    if (c.ShownFirst) window->show();
    for (int i = 0; i < 150; ++i)
      window->FFLogger->Log(nullptr, llError, "line " + std::to_string(i) + " of a log that is longer than its pane");
    ASSERT_TRUE(WaitUntil([&] { return MemoHas("line 149 of"); }));
    window->show();
    if (!c.After.isEmpty()) window->resize(c.After);
    ASSERT_TRUE(WaitUntil([&] { return window->isVisible() && (c.After.isEmpty() || window->size() == c.After); }));
    window->FFLogger->Log(nullptr, llError, "the last line");
    ASSERT_TRUE(WaitUntil([&] { return MemoHas("the last line"); }));
    QScrollBar *bar = window->mmoLog->verticalScrollBar();
    EXPECT_TRUE(WaitUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }))
        << bar->value() << " of " << bar->maximum();
  }
}

TEST_F(ViewerSmallFaultsTest, SaveLogOpensInTheHomeFolderWhenTheDocumentsFolderIsMissing) {
  // The tests' documents folder, beside their pictures folder, gone for a while.
  std::string documents = std::filesystem::path(test::TestPicturesDir()).parent_path().string() + "/Documents";
  std::filesystem::remove_all(documents);
  QString opened;
  QTimer answer;
  answer.setInterval(20);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    for (QWidget *top : QApplication::topLevelWidgets())
      if (auto *d = qobject_cast<QFileDialog *>(top); d && d->isVisible()) {
        answer.stop();
        opened = d->directory().absolutePath();
        d->reject();
      }
  });
  answer.start();
  test::TMenuPick pick("Save Log...");
  test::XClick(window->mmoLog, window->mmoLog->rect().center(), 3);
  EXPECT_TRUE(WaitUntil([&] { return pick.Done && !opened.isEmpty(); }));
  std::filesystem::create_directories(documents);
  EXPECT_EQ(opened, QDir::homePath());
}

} // namespace
} // namespace ziv
