// A PipeWire camera in the viewer, with a fake camera on a PipeWire of each test alone: it is
// listed, its modes are in the settings dialog, it plays, shows its figures, saves its
// picture, records, and the viewer follows it when it goes and comes back.
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include "app/LumacapDevices.h"
#include "app/ModesDialog.h"
#include "tests/app/ViewerApp.h"
#include "tests/app/ViewerInput.h"
#include "tests/support/FakeCamera.h"
#include "tests/support/OwnPipeWire.h"

namespace ziv {
namespace {

// Red 32, green 128 and blue 224 as 0xRRGGBB: the fake camera fills its whole picture with it, and
// the saved picture's middle pixel is compared with it.
constexpr uint32_t CameraColour = 0x2080e0;
// Must stay "video=" plus the description given to the fake camera below, or the entry is never
// found and SetUp fails.
const QString CameraEntry = "video=Luma Viewer Camera";

class ViewerPipeWireCameraTest : public test::TViewerWindowTest {
protected:
  void SetUp() override {
    // Before the window: its lists and its watch reach the PipeWire that is there then.
    ASSERT_TRUE(pipewire.Start()) << pipewire.Error();
    // The sink the viewer's tests play into, on this PipeWire's sound server.
    ASSERT_FALSE(test::LoadNullSink(test::NullSinkName).empty());
    ASSERT_TRUE(camera.Start()) << camera.Error();
    TViewerWindowTest::SetUp();
    // The list is waited for because findText gives -1 for a missing entry, and
    // setCurrentIndex(-1) would leave no device chosen.
    ASSERT_TRUE(WaitUntil([&] { return Listed(); })) << "the camera is listed";
    window->cboVideoDevices->setCurrentIndex(window->cboVideoDevices->findText(CameraEntry));
    // Video alone is played, so the recorded file is expected to hold a single stream.
    window->chkAudio->setChecked(false);
  }
  bool Listed() { return window->cboVideoDevices->findText(CameraEntry) >= 0; }
  // The count is of every psPlay so far, not of this click's. A failed ASSERT leaves only this
  // method, so callers wrap it in ASSERT_NO_FATAL_FAILURE to end the test as well.
  void Play(int runs) {
    test::XClick(window->btnStart);
    ASSERT_TRUE(WaitUntil([&] { return Count(psPlay) == runs && pictures > 2; }, 20000))
        << window->mmoLog->toPlainText().toStdString();
  }
  std::string Log() { return window->mmoLog->toPlainText().toStdString(); }

  // Declared before the camera, so it is destroyed after it: the camera never outlives the
  // PipeWire it runs on.
  test::TOwnPipeWire pipewire{"viewer-camera"};
  test::TFakeCamera camera{"lumaview", "Luma Viewer Camera",
                           {.Format = "YUY2", .Width = 320, .Height = 240, .Rate = 15, .SolidColour = CameraColour}};
};

TEST_F(ViewerPipeWireCameraTest, TheCameraIsListedPlaysShowsItsFiguresSavesItsPictureAndRecords) {
  // The item names the device by its identity, and its settings are the node's formats.
  EXPECT_EQ(EntryAt(window->cboVideoDevices, window->cboVideoDevices->currentIndex()), "video=pipewire:lumaview");
  QStringList modes;
  // Both helpers are made before the right click that needs them. The entries are copied into
  // modes while the dialog exists and compared once it has been answered.
  test::TDialogAnswer<TModesDialog> answer([&](TModesDialog &d) {
    if (!d.cboMode) return;
    for (int i = 0; i < d.cboMode->count(); ++i) modes << d.cboMode->itemText(i);
  });
  test::TMenuPick pick("Video Settings...");
  test::XClick(window->Panel1, window->Panel1->rect().center(), 3);
  ASSERT_TRUE(WaitUntil([&] { return pick.Done && answer.Answered; }));
  EXPECT_EQ(modes, QStringList({"The device's own", "yuyv422 320x240 at 15/s"}));

  ASSERT_NO_FATAL_FAILURE(Play(1));
  EXPECT_EQ(window->ZIVadaru->Video.LastPictureWidth.load(), 320);
  EXPECT_EQ(window->ZIVadaru->Video.LastPictureHeight.load(), 240);

  test::XKey(window.get(), "i");
  ASSERT_TRUE(WaitUntil([&] {
    TFigures f = window->LastFigures();
    return window->Figures->isVisible() && f.FramesPerSecond > 0 && f.LatencyMs >= 0;
  })) << Log();
  EXPECT_TRUE(window->Figures->text().contains("320 x 240")) << window->Figures->text().toStdString();
  // The camera gives 15 pictures a second; one more is allowed for the measuring.
  EXPECT_LE(window->LastFigures().FramesPerSecond, 16);

  test::XKey(window.get(), "ctrl+s");
  // Filling the placeholder with nothing leaves the words before the path, so the rest of a
  // matching line is the saved file's name.
  QString prefix = QString(PictureSavedText).arg(""), saved;
  ASSERT_TRUE(WaitUntil([&] {
    for (const QString &line : window->mmoLog->toPlainText().split('\n'))
      if (line.startsWith(prefix)) saved = line.mid(prefix.size());
    return !saved.isEmpty();
  })) << Log();
  QImage image(saved);
  ASSERT_EQ(image.size(), QSize(320, 240)) << saved.toStdString();
  // The colour has been through YUY2 and back, so the three channel differences are summed and may
  // reach 30: 36, 124, 230 against 32, 128, 224 gives 4 + 4 + 6 = 14.
  QColor middle = image.pixelColor(160, 120), wanted = QColor::fromRgb(CameraColour);
  EXPECT_LE(std::abs(middle.red() - wanted.red()) + std::abs(middle.green() - wanted.green()) +
                std::abs(middle.blue() - wanted.blue()),
            30)
      << middle.name().toStdString();

  test::XKey(window.get(), "r");
  // Duration is in microseconds, so this waits for over one second, about 15 pictures at the
  // camera's rate; the check for more than 5 below leaves ample room.
  ASSERT_TRUE(WaitUntil([&] {
    return window->ZIVadaru->Recording() && window->ZIVadaru->RecordFigures().Duration > 1000000;
  }, 20000)) << Log();
  QString file = window->RecordingFile();
  test::XKey(window.get(), "r");
  ASSERT_TRUE(WaitUntil([&] { return !window->ZIVadaru->Recording() && MemoHas("Recording stopped after "); }))
      << Log();
  // Errors are joined to the output, so a complaint from ffprobe breaks the exact comparison, as
  // an audio stream's extra codec_type line would.
  std::string probed = test::RunCommand("ffprobe -v error -show_entries stream=codec_type,width,height -of "
                                        "default=nw=1 '" + file.toStdString() + "' 2>&1");
  EXPECT_EQ(probed, "codec_type=video\nwidth=320\nheight=240\n") << file.toStdString();
  EXPECT_GT(window->ZIVadaru->RecordFigures().Pictures, 5);
  EXPECT_EQ(Count(psStop), 0);
}

TEST_F(ViewerPipeWireCameraTest, PlaybackStopsWhenTheCameraGoesAndStartsAgainWhenItIsBack) {
  ASSERT_NO_FATAL_FAILURE(Play(1));
  camera.Stop();
  QString lost = QString(DeviceLostText).arg(CameraEntry);
  ASSERT_TRUE(WaitUntil([&] { return MemoHas(lost) && Count(psStop) == 1; }, 20000)) << Log();
  EXPECT_FALSE(Listed());
  EXPECT_EQ(window->Panel1->Caption(), lost);

  // The counter runs on from the first playback, so new pictures are told by its growth: from 40
  // it must reach 43. Nothing clicks Start here; the second psPlay has to come from the viewer
  // itself.
  int shown = pictures;
  ASSERT_TRUE(camera.Start()) << camera.Error();
  ASSERT_TRUE(WaitUntil([&] { return Count(psPlay) == 2 && pictures > shown + 2; }, 20000)) << Log();
  EXPECT_TRUE(MemoHas(QString(DeviceBackText).arg(CameraEntry)));
  EXPECT_EQ(window->cboVideoDevices->currentText(), CameraEntry);
}

} // namespace
} // namespace ziv
