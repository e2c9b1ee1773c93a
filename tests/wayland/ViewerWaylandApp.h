#pragma once
// The viewer's window on a headless Wayland compositor of this test program's own, with Qt on
// its Wayland platform and no X display, as on a desktop without XWayland. ctest runs each
// test in a program of its own, so each test has a compositor of its own.
#include <QRect>
#include <string>

#include "tests/app/ViewerApp.h"
#include "tests/support/OwnWaylandSession.h"
#include "tests/support/VideoTestSupport.h"

namespace ziv::test {

// Started at the first call; a failure to start fails the test that asked.
TOwnWaylandSession &ViewerWaylandSession();
// The program's QApplication, on the session's compositor.
QApplication &WaylandViewerApp();

// Where the compositor has put this program's window, in the output's pixels; empty when it
// shows none.
QRect WindowOnOutput();
// The number of windows the compositor shows.
int WindowsShown();

// Distinct colours (in steps of 64 per channel) among the pixels of the rectangle, every
// `step` pixels.
int ColourCount(const TScreenshot &shot, const QRect &rect, int step = 3);
// Pixels (every 4th) of the rectangle whose colour differs by more than 30 between the two.
int ChangedPixels(const TScreenshot &a, const TScreenshot &b, const QRect &rect);

// The viewer's window fixture of tests/app, its window on the Wayland compositor.
class TWaylandViewerTest : public TViewerWindowTest {
protected:
  void SetUp() override;
  // The panel's rectangle on the output.
  QRect PanelOnOutput();
  TScreenshot Output() { return ViewerWaylandSession().Screenshot(); }
  // Takes screenshots of the output until the panel shows the test pattern (its colours);
  // the last one in shot.
  bool WaitForPattern(TScreenshot &shot, int milliseconds = 10000);
};

} // namespace ziv::test
