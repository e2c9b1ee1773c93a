// The viewer with Qt's scaling on (QT_SCALE_FACTOR 1.25, 1.5 and 2) and the OpenGL renderer:
// the window fits the screen, the panel keeps its size across Start, Stop and Start, and the X
// window under it keeps the size in device pixels that Qt gave it. Qt takes its scale factor
// once per process: the viewer runs in a child process of this program per factor.
#include <QApplication>
#include <QScreen>
#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

#include "binding/MyUtils.h"
#include "player/window/HostWindowCheck.h"
#include "tests/app/ViewerApp.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VideoTestSupport.h"

namespace ziv {
namespace {

using ViewerScalingTest = test::TViewerWindowTest;

// Run by ThePanelKeepsItsSizeAcrossStartsWhenQtScales in a child process.
TEST_F(ViewerScalingTest, DISABLED_StartStopStart) {
  const double scale = std::atof(std::getenv("QT_SCALE_FACTOR"));
  ASSERT_EQ(window->Panel1->devicePixelRatioF(), scale);
  // The whole window lies on the screen.
  ASSERT_TRUE(WaitUntil([&] { return window->isVisible(); }));
  EXPECT_TRUE(window->screen()->availableGeometry().contains(window->frameGeometry()))
      << window->frameGeometry().width() << "x" << window->frameGeometry().height();
  Choose(window->cboVideoDevices, "video=Test Pattern");
  Choose(window->cboAudioDevices, "audio=Test Tone");
  Serve(200);
  const QSize logical = window->Panel1->size();
  const TWindowHandle panel = TWindowHandle(window->Panel1->winId());
  auto deviceSize = [&] {
    int w = 0, h = 0;
    EXPECT_TRUE(HostWindowSize(panel, w, h));
    return QSize(w, h);
  };
  // Qt rounds each scaled coordinate: a pixel either way.
  auto nearScaled = [&](QSize device) {
    return std::abs(device.width() - logical.width() * scale) <= 1 &&
           std::abs(device.height() - logical.height() * scale) <= 1;
  };
  ASSERT_TRUE(nearScaled(deviceSize()));

  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    int before = pictures;
    window->btnStartClick();
    ASSERT_TRUE(WaitUntil([&] { return Count(psPlay) == start && pictures >= before + 5; }))
        << window->mmoLog->toPlainText().toStdString();
    // Sizes that would be taken once a resize has settled have been taken.
    Serve(500);
    EXPECT_EQ(window->Panel1->size(), logical);
    QSize device = deviceSize();
    EXPECT_TRUE(nearScaled(device)) << device.width() << "x" << device.height();
    // The picture (4:3) fills the panel's width, in device pixels.
    test::TScreenshot shot = test::Screenshot(panel);
    EXPECT_EQ(shot.Width, device.width());
    int y = shot.Height / 2;
    EXPECT_FALSE(test::Near(shot.At(1, y), test::Black, 8)) << "left edge";
    EXPECT_FALSE(test::Near(shot.At(shot.Width - 2, y), test::Black, 8)) << "right edge";
    window->btnStopClick();
    ASSERT_TRUE(WaitUntil([&] { return Count(psStop) == start; }));
  }
}

TEST(ViewerScaling, ThePanelKeepsItsSizeAcrossStartsWhenQtScales) {
  for (const char *scale : {"1.25", "1.5", "2"}) {
    SCOPED_TRACE(scale);
    int status = 0;
    std::string out = test::RunCommand(
        std::string("QT_SCALE_FACTOR=") + scale + " SDL_RENDER_DRIVER=opengl timeout 120 '" +
            ExeFileName() +
            "' --gtest_also_run_disabled_tests --gtest_filter=ViewerScalingTest.DISABLED_StartStopStart 2>&1",
        &status);
    EXPECT_EQ(status, 0) << out;
  }
}

} // namespace
} // namespace ziv
