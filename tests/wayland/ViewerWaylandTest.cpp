// The viewer native on Wayland, no X display anywhere: Qt paints the player's pictures in the
// panel, seen in the compositor's own screenshots, and Start, Stop, full screen and Save
// Picture work as on X11.
#include <QFileInfo>
#include <QImage>
#include <algorithm>

#include <gtest/gtest.h>

#include "tests/app/ViewerApp.h"
#include "tests/app/ViewerStress.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VideoTestSupport.h"
#include "tests/wayland/ViewerWaylandApp.h"

namespace ziv {
namespace {

using test::ColourCount;
using test::TScreenshot;

class ViewerWaylandTest : public test::TWaylandViewerTest {
protected:
  void StartTestDevices() {
    Choose(window->cboVideoDevices, "video=Test Pattern");
    Choose(window->cboAudioDevices, "audio=Test Tone");
    window->btnStartClick();
  }
};

TEST_F(ViewerWaylandTest, ThePanelShowsTheMovingTestPattern) {
  EXPECT_TRUE(window->Panel1->DrawnByQt());
  StartTestDevices();
  TScreenshot first, later;
  ASSERT_TRUE(WaitForPattern(first)) << window->mmoLog->toPlainText().toStdString();
  Serve(500);
  later = Output();
  QRect panel = PanelOnOutput();
  // 640x480 in the panel: as large as fits, centred, with black bars on the two other sides.
  QSize fit = QSize(640, 480).scaled(panel.size(), Qt::KeepAspectRatio);
  QRect picture(panel.x() + (panel.width() - fit.width()) / 2, panel.y() + (panel.height() - fit.height()) / 2,
                fit.width(), fit.height());
  QRect bar = fit.width() < panel.width() ? QRect(panel.x(), panel.y(), picture.x() - panel.x(), panel.height())
                                          : QRect(panel.x(), panel.y(), panel.width(), picture.y() - panel.y());
  ASSERT_GT(std::min(bar.width(), bar.height()), 8) << panel.width() << "x" << panel.height();
  EXPECT_TRUE(test::Near(first.Mean(bar.x(), bar.y(), bar.width() - 4, bar.height() - 4), test::Black, 8)) << "a bar";
  picture.adjust(4, 4, -4, -4);
  EXPECT_GE(ColourCount(first, picture), 6);
  EXPECT_GT(test::ChangedPixels(first, later, picture), 50) << "the picture moves";
  // The pictures are the panel's: the player made no window of its own beside it.
  EXPECT_EQ(test::WindowsShown(), 1);
}

TEST_F(ViewerWaylandTest, StartStopFullScreenAndSavePictureWork) {
  StartTestDevices();
  TScreenshot shot;
  ASSERT_TRUE(WaitForPattern(shot)) << window->mmoLog->toPlainText().toStdString();

  window->btnStopClick();
  ASSERT_TRUE(WaitUntil([&] { return Count(psStop) == 1; }));
  // The panel's own face again: one colour but for its caption and frame.
  EXPECT_TRUE(WaitUntil([&] {
    shot = Output();
    QRect inside = PanelOnOutput().adjusted(4, 4, -4, -4);
    TRGBColor face = shot.At(inside.x() + inside.width() / 4, inside.y() + inside.height() / 4);
    return shot.Count(inside.x(), inside.y(), inside.width(), inside.height(), face, 8) >
           inside.width() * inside.height() * 9 / 10;
  }));

  StartTestDevices();
  ASSERT_TRUE(WaitUntil([&] { return Count(psPlay) == 2; }));
  ASSERT_TRUE(WaitForPattern(shot));

  window->SetFullScreen(true);
  QRect output(0, 0, shot.Width, shot.Height);
  // The window covers the output, the panel all of it: the 4:3 picture between black bars
  // where the buttons and the log were.
  ASSERT_TRUE(WaitUntil([&] { return test::WindowOnOutput() == output && window->Panel1->size() == output.size(); }))
      << test::WindowOnOutput().width() << "x" << test::WindowOnOutput().height();
  int barWidth = (output.width() - output.height() * 4 / 3) / 2;
  EXPECT_TRUE(WaitUntil([&] {
    shot = Output();
    return ColourCount(shot, QRect(barWidth + 4, 4, output.width() - 2 * barWidth - 8, output.height() - 8)) >= 6 &&
           test::Near(shot.Mean(0, 0, barWidth - 4, output.height()), test::Black, 8);
  }));

  // Save Picture holds the pattern at the source's own size.
  QString saved = window->SavePicture();
  ASSERT_FALSE(saved.isEmpty()) << window->mmoLog->toPlainText().toStdString();
  QImage image(saved);
  ASSERT_EQ(image.size(), QSize(640, 480));
  TScreenshot picture;
  picture.Width = image.width();
  picture.Height = image.height();
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      QRgb c = image.pixel(x, y);
      picture.RGB.insert(picture.RGB.end(), {uint8_t(qRed(c)), uint8_t(qGreen(c)), uint8_t(qBlue(c))});
    }
  EXPECT_GE(ColourCount(picture, QRect(0, 0, 640, 480)), 6);
  QFile::remove(saved);

  window->SetFullScreen(false);
  EXPECT_TRUE(WaitUntil([&] { return window->Panel1->size() != output.size(); }));
  EXPECT_TRUE(WaitForPattern(shot));
  window->btnStopClick();
  EXPECT_TRUE(WaitUntil([&] { return Count(psStop) == 2; }));
}

// The figures overlay and the recording's mark are Qt's own widgets over the panel Qt paints,
// seen by the compositor, and the recording holds both test devices.
TEST_F(ViewerWaylandTest, TheFiguresAndTheRecordingShowOverThePicture) {
  StartTestDevices();
  TScreenshot shot;
  ASSERT_TRUE(WaitForPattern(shot)) << window->mmoLog->toPlainText().toStdString();
  window->actFigures->trigger();
  window->actRecord->trigger();
  ASSERT_TRUE(WaitUntil([&] { return window->ZIVadaru->Recording() && window->Figures->isVisible(); }))
      << window->mmoLog->toPlainText().toStdString();
  QString file = window->RecordingFile();
  QRect panel = PanelOnOutput();
  // Widget rectangles in the panel, in the output's pixels (the session's scale is 1).
  auto onOutput = [&](const QWidget *w) { return w->geometry().translated(panel.topLeft()); };
  QColor red = TRecordMark::DotColour();
  TRGBColor dot{uint8_t(red.red()), uint8_t(red.green()), uint8_t(red.blue())};
  EXPECT_TRUE(WaitUntil([&] {
    shot = Output();
    QRect box = onOutput(window->Figures), mark = onOutput(window->RecordMark);
    int dark = shot.Count(box.x(), box.y(), box.width(), box.height(), {16, 16, 16}, 8);
    int light = shot.Count(box.x(), box.y(), box.width(), box.height(), {240, 240, 240}, 40);
    int redPixels = shot.Count(mark.x(), mark.y(), mark.width(), mark.height(), dot, 40);
    return dark > box.width() * box.height() / 2 && light > 50 && redPixels > 30;
  })) << "the overlay's dark box with its light text, and the mark's red dot";

  ASSERT_TRUE(WaitUntil([&] { return window->ZIVadaru->RecordFigures().Duration >= 1000000; }, 30000));
  window->actRecord->trigger();
  ASSERT_TRUE(WaitUntil([&] { return !window->ZIVadaru->Recording(); }));
  std::string streams = test::RunCommand("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" +
                                         file.toStdString() + "' 2>&1");
  EXPECT_NE(streams.find("video"), std::string::npos) << streams;
  EXPECT_NE(streams.find("audio"), std::string::npos) << streams;
  QFile::remove(file);
  window->btnStopClick();
  EXPECT_TRUE(WaitUntil([&] { return Count(psStop) == 1; }));
}

// Start and Stop in quick pairs, resizes and level changes while it plays, and closing while
// it plays or opens, with the panel Qt paints (ViewerStress.h).
using ViewerWaylandStressTest = test::TViewerStressTest<test::TWaylandViewerTest>;

TEST_F(ViewerWaylandStressTest, QuickClicksResizesAndLevelChangesLeaveTheViewerPlaying) {
  QuickClicksResizesAndLevelChanges();
}

TEST_F(ViewerWaylandStressTest, ClosingWhileAnOpenIsUnderWayEndsPromptly) { ClosingWhileAnOpenIsUnderWay(); }

} // namespace
} // namespace ziv
