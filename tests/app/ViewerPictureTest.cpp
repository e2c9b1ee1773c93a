// What the viewer's panel shows: the live pictures of the chosen video device in their shape,
// the panel's own face again after Stop, and the snapshot of the headless run.
#include <QApplication>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "capture/CaptureDevices.h"
#include "tests/app/ViewerApp.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VideoTestSupport.h"

namespace ziv {
namespace {

using test::TScreenshot;

// Distinct colours (in steps of 64 per channel) among the pixels of the rectangle.
int ColourCount(const TScreenshot &shot, int x, int y, int w, int h) {
  std::set<int> seen;
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) {
      TRGBColor c = shot.At(i, j);
      seen.insert((c.R / 64) * 16 + (c.G / 64) * 4 + c.B / 64);
    }
  return int(seen.size());
}

class ViewerPictureTest : public test::TViewerWindowTest {
protected:
  TScreenshot Panel() { return test::Screenshot(TWindowHandle(window->Panel1->winId())); }
};

TEST_F(ViewerPictureTest, TheTestPatternMovesInThePanelInItsShapeAndStopClearsIt) {
  Choose(window->cboVideoDevices, "video=Test Pattern");
  Choose(window->cboAudioDevices, "audio=Test Tone");
  QElapsedTimer clock;
  clock.start();
  window->btnStartClick();
  ASSERT_TRUE(WaitUntil([&] { return pictures > 0; })) << window->mmoLog->toPlainText().toStdString();
  std::printf("Start to first picture in the panel: %lld ms\n", static_cast<long long>(clock.elapsed()));
  Serve(300);
  TScreenshot first = Panel();
  Serve(500);
  TScreenshot later = Panel();
  ASSERT_GT(first.Width, 0);
  int w = first.Width, h = first.Height;
  // 640x480 in the panel: as wide as the panel, centred, with bars above and below.
  int pictureHeight = w * 3 / 4;
  int bar = (h - pictureHeight) / 2;
  ASSERT_GT(bar, 4) << w << "x" << h;
  EXPECT_TRUE(test::Near(first.Mean(0, 0, w, bar - 2), test::Black, 8)) << "bar above";
  EXPECT_TRUE(test::Near(first.Mean(0, h - bar + 2, w, bar - 2), test::Black, 8)) << "bar below";
  EXPECT_GE(ColourCount(first, 0, bar + 2, w, pictureHeight - 4), 6) << "the test picture";
  // It moves.
  int changed = 0;
  for (int y = bar + 2; y < h - bar - 2; y += 4)
    for (int x = 0; x < w; x += 4) changed += !test::Near(first.At(x, y), later.At(x, y), 30);
  EXPECT_GT(changed, 50);

  window->btnStopClick();
  ASSERT_TRUE(WaitUntil([&] { return Count(psStop) == 1; }));
  Serve(200);
  // Qt paints the panel's own face again: its background with the caption, no picture.
  TScreenshot after = Panel();
  TRGBColor face = after.At(after.Width / 4, after.Height / 4);
  int x = 2, y = 2, aw = after.Width - 4, ah = after.Height - 4;
  EXPECT_GT(after.Count(x, y, aw, ah, face, 8), aw * ah * 9 / 10) << test::ToString(face);
}

TEST_F(ViewerPictureTest, TheScreenAndTheMonitorOfTheSpeakersPlayLive) {
  std::vector<std::string> video, audio;
  EnumerateCaptureDevices(video, ccVideo, true);
  EnumerateCaptureDevices(audio, ccAudio, true);
  auto screen = std::find_if(video.begin(), video.end(),
                             [](const std::string &d) { return d.rfind("video=Screen", 0) == 0; });
  auto monitor = std::find_if(audio.begin(), audio.end(), [](const std::string &d) {
    return d.find("lumanull.monitor") != std::string::npos || d.find("Monitor") != std::string::npos;
  });
  ASSERT_NE(screen, video.end());
  ASSERT_NE(monitor, audio.end());
  Choose(window->cboVideoDevices, QString::fromStdString(*screen));
  Choose(window->cboAudioDevices, QString::fromStdString(*monitor));
  QElapsedTimer clock;
  clock.start();
  window->btnStartClick();
  ASSERT_TRUE(WaitUntil([&] { return pictures > 0; })) << window->mmoLog->toPlainText().toStdString();
  std::printf("Start to first screen picture: %lld ms\n", static_cast<long long>(clock.elapsed()));
  EXPECT_TRUE(window->mmoLog->toPlainText().contains("Format Name: capture"));
  // The screen holds the viewer's own window: the picture is not one flat colour (the first
  // pictures may be taken before the window is drawn).
  TScreenshot shot;
  EXPECT_TRUE(WaitUntil([&] {
    shot = Panel();
    return ColourCount(shot, 0, 0, shot.Width, shot.Height) >= 3;
  }))
      << ColourCount(shot, 0, 0, shot.Width, shot.Height);
  int before = pictures;
  Serve(500);
  EXPECT_GT(pictures, before) << "the pictures keep coming";
  window->btnStopClick();
  EXPECT_TRUE(WaitUntil([&] { return Count(psStop) == 1; }));
}

// The headless run: the program saves what its window shows once the pictures come.
TEST(ViewerSnapshot, ShowsTheMovingTestPictureInThePanel) {
  test::EnsureOwnDisplay();
  test::EnsureSoundServer();
  QTemporaryDir dir;
  QString png = dir.filePath("shot.png");
  QProcess viewer;
  viewer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  viewer.start(LUMACAP_PROGRAM, {"--test-sources", "--video", "Test Pattern", "--audio", "Test Tone",
                                 "--start", "--snapshot", png, "--quit-after", "6", "--stats"});
  ASSERT_TRUE(viewer.waitForFinished(30000));
  EXPECT_EQ(viewer.exitCode(), 0);
  // --stats: one line of figures, the pictures shown among them.
  QString stats = QString::fromUtf8(viewer.readAllStandardOutput()).trimmed();
  QRegularExpressionMatch shown = QRegularExpression("^\\{\"frames_shown\": (\\d+), .*\\}$").match(stats);
  ASSERT_TRUE(shown.hasMatch()) << stats.toStdString();
  EXPECT_GT(shown.captured(1).toInt(), 0) << stats.toStdString();
  QImage image(png);
  ASSERT_FALSE(image.isNull()) << "no snapshot";
  // The panel sits at (8, 88) and is 361x311 at the window's design size; the picture fills
  // its width, 4:3, in the middle.
  std::set<int> colours;
  for (int y = 88 + 50; y < 88 + 260; y += 3)
    for (int x = 8; x < 8 + 361; x += 3) {
      QRgb c = image.pixel(x, y);
      colours.insert((qRed(c) / 64) * 16 + (qGreen(c) / 64) * 4 + qBlue(c) / 64);
    }
  EXPECT_GE(colours.size(), 6u);
}

} // namespace
} // namespace ziv
