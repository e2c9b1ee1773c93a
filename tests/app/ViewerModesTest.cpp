// The settings dialog of a device, opened from the panel's menu: what it offers, and its
// choice reaching the capture input at the next Start and the next run.
#include <gtest/gtest.h>

#include "app/ModesDialog.h"
#include "tests/app/ViewerApp.h"
#include "tests/app/ViewerInput.h"

namespace ziv {
namespace {

using ViewerModesTest = test::TViewerWindowTest;

TEST(ModeOptions, AreSplitAndJoinedInTheCommandLineForm) {
  // The names come back without their leading dash.
  QMap<QString, QString> split = SplitOptions("-video_size 640x480 -framerate 30 -pixel_format mjpeg");
  EXPECT_EQ(split.value("video_size"), "640x480");
  EXPECT_EQ(split.value("framerate"), "30");
  EXPECT_EQ(split.value("pixel_format"), "mjpeg");
  // An option with an empty value is left out, here channels, and the others keep the order given:
  // sample_rate stays ahead of draw_mouse.
  EXPECT_EQ(JoinOptions({{"sample_rate", "16000"}, {"channels", ""}, {"draw_mouse", "0"}}),
            "-sample_rate 16000 -draw_mouse 0");
}

TEST_F(ViewerModesTest, TheChosenModesReachTheCaptureInput) {
  Choose(window->cboVideoDevices, "video=Test Pattern");
  Choose(window->cboAudioDevices, "audio=Test Tone");
  // Both helpers must be running before the right click (button 3), since the menu and the dialog
  // are handled from their timers while WaitUntil serves the loop. A failed ASSERT in here leaves
  // only the lambda, not the test.
  auto settings = [&](const QString &entry, std::function<void(TModesDialog &)> fill) {
    test::TDialogAnswer<TModesDialog> answer(fill);
    test::TMenuPick pick(entry);
    test::XClick(window->Panel1, window->Panel1->rect().center(), 3);
    ASSERT_TRUE(WaitUntil([&] { return pick.Done && answer.Answered; })) << entry.toStdString();
  };
  settings("Video Settings...", [](TModesDialog &d) {
    // The test pattern takes any size at any rate.
    ASSERT_NE(d.cboSize, nullptr);
    ASSERT_NE(d.cboRate, nullptr);
    // Entries are found by their data, the value the option takes, not by the text shown.
    d.cboSize->setCurrentIndex(d.cboSize->findData("320x240"));
    d.cboRate->setCurrentIndex(d.cboRate->findData("15"));
  });
  // Answered is set before the dialog's fields are filled and its accept is only queued, so the
  // stored options are waited for as well.
  ASSERT_TRUE(WaitUntil([&] { return window->DeviceOptions("video=Test Pattern") == "-video_size 320x240 -framerate 15"; }))
      << window->DeviceOptions("video=Test Pattern").toStdString();
  settings("Sound Settings...", [](TModesDialog &d) {
    ASSERT_NE(d.cboSampleRate, nullptr);
    d.cboSampleRate->setCurrentIndex(d.cboSampleRate->findData("16000"));
    d.cboChannels->setCurrentIndex(d.cboChannels->findData("2"));
  });
  ASSERT_TRUE(WaitUntil([&] { return window->DeviceOptions("audio=Test Tone") == "-sample_rate 16000 -channels 2"; }));
  EXPECT_TRUE(MemoHas(QString(DeviceOptionsText).arg("audio=Test Tone", "-sample_rate 16000 -channels 2")));

  test::XClick(window->btnStart);
  // The size is read only after a few pictures have been shown.
  ASSERT_TRUE(WaitUntil([&] { return Count(psPlay) == 1 && pictures > 2; }))
      << window->mmoLog->toPlainText().toStdString();
  // Without options the pattern comes as 640x480, so 320x240 proves that the choice reached the
  // input.
  EXPECT_EQ(window->ZIVadaru->Video.LastPictureWidth.load(), 320);
  EXPECT_EQ(window->ZIVadaru->Video.LastPictureHeight.load(), 240);
  EXPECT_TRUE(MemoHas("320x240")) << window->mmoLog->toPlainText().toStdString();
  EXPECT_TRUE(MemoHas("15 fps"));
  EXPECT_TRUE(MemoHas("16000 Hz, stereo"));
  window->btnStopClick();
  ASSERT_TRUE(WaitUntil([&] { return Count(psStop) == 1; }));

  // A second run has them again.
  window.reset();
  // The settings are cleared only in SetUp and TearDown, so this window finds what the first one
  // stored. Being local, it is gone before TearDown clears them.
  TfrmLumacap second;
  EXPECT_EQ(second.DeviceOptions("video=Test Pattern"), "-video_size 320x240 -framerate 15");
  EXPECT_EQ(second.DeviceOptions("audio=Test Tone"), "-sample_rate 16000 -channels 2");
}

} // namespace
} // namespace ziv
