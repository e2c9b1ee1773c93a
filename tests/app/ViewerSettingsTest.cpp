// What the viewer remembers: a second window (as a second run) finds the devices, the log
// level, the place, the mute and the volume of the first, read from the settings file.
#include <QFile>

#include <gtest/gtest.h>

#include "tests/app/ViewerApp.h"
#include "tests/app/ViewerInput.h"

namespace ziv {
namespace {

using ViewerSettingsTest = test::TViewerWindowTest;

TEST_F(ViewerSettingsTest, ASecondRunFindsTheSettingsOfTheFirst) {
  ASSERT_TRUE(WaitUntil([&] { return window->isVisible(); }));
  window->cboVideoDevices->setCurrentIndex(window->cboVideoDevices->findText("video=Test Pattern"));
  window->cboAudioDevices->setCurrentIndex(window->cboAudioDevices->findText("audio=Test Tone"));
  window->chkAudio->setChecked(false);
  window->cboLogLevel->setCurrentIndex(llDebug);
  test::XKey(window.get(), "m minus minus");
  ASSERT_TRUE(WaitUntil([&] { return window->ZIVadaru->AudioVolume.load() == 112; }));
  const QRect place(40, 30, 700, 450);
  window->setGeometry(place);
  ASSERT_TRUE(WaitUntil([&] { return window->geometry() == place; }));
  window.reset(); // the first run ends

  // On disk, in the tests' own configuration folder.
  QFile file(QString::fromStdString(test::TestConfigDir()) + "/Ovelta/Lumacap.conf");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
  EXPECT_TRUE(file.readAll().contains("volume=112"));

  TfrmLumacap second;
  second.show();
  EXPECT_EQ(second.cboVideoDevices->currentText(), "video=Test Pattern");
  EXPECT_EQ(second.cboAudioDevices->currentText(), "audio=Test Tone");
  EXPECT_FALSE(second.chkAudio->isChecked());
  EXPECT_EQ(second.cboLogLevel->currentIndex(), llDebug);
  EXPECT_EQ(second.FFLogger->LogLevel(), llDebug);
  EXPECT_TRUE(second.ZIVadaru->Mute.load());
  EXPECT_TRUE(second.actMute->isChecked());
  EXPECT_EQ(second.ZIVadaru->AudioVolume.load(), 112);
  EXPECT_EQ(second.sldVolume->value(), 112);
  EXPECT_TRUE(WaitUntil([&] { return second.geometry() == place; }));
}

} // namespace
} // namespace ziv
