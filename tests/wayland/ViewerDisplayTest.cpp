// The viewer as a program on a Wayland desktop: which display it takes, what it says when it
// finds none, and its snapshot, which Qt renders instead of reading the screen back.
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <set>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/DisplayChoice.h"
#include "binding/MyUtils.h"
#include "tests/support/OwnWaylandSession.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

using test::EnsureSoundServer;
using test::RunCommand;

std::string Lumacap() { return LUMACAP_PROGRAM; }

// Distinct colours (in steps of 64 per channel) in the panel's place of a snapshot: the panel
// sits at (8, 88) and keeps 8 pixels below and the log's 291 to its right.
int PanelColours(const QImage &image) {
  std::set<int> seen;
  for (int y = 88 + 4; y < image.height() - 12; y += 3)
    for (int x = 8 + 4; x < image.width() - 295; x += 3) {
      QRgb c = image.pixel(x, y);
      seen.insert((qRed(c) / 64) * 16 + (qGreen(c) / 64) * 4 + qBlue(c) / 64);
    }
  return int(seen.size());
}

// Without a display that can be reached, one line on standard error names what was tried,
// and the viewer exits with 1 before Qt could abort.
TEST(ViewerDisplay, WithoutADisplayItSaysWhatItTriedAndExits) {
  QTemporaryDir runtime;
  ::chmod(runtime.path().toUtf8().constData(), 0700);
  std::string empty = runtime.path().toStdString();
  const struct {
    const char *Case;
    std::string Environment;
    std::vector<std::string> Named;
  } cases[] = {
      {"no display at all", "-u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR=" + empty,
       {"DISPLAY is not set", "wayland-0"}},
      {"DISPLAY pointing nowhere", "-u WAYLAND_DISPLAY DISPLAY=:4093 XDG_RUNTIME_DIR=" + empty,
       {"DISPLAY=\":4093\" cannot be reached", "wayland-0"}},
      {"WAYLAND_DISPLAY pointing nowhere", "-u DISPLAY WAYLAND_DISPLAY=nowhere XDG_RUNTIME_DIR=" + empty,
       {"DISPLAY is not set", "WAYLAND_DISPLAY=\"nowhere\"", empty + "/nowhere"}},
      {"the user's QT_QPA_PLATFORM without its display",
       "-u WAYLAND_DISPLAY QT_QPA_PLATFORM=wayland XDG_RUNTIME_DIR=" + empty,
       {"QT_QPA_PLATFORM=\"wayland\"", "wayland-0"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Case);
    int status = 0;
    std::string err = RunCommand("env -u WAYLAND_SOCKET " + c.Environment + " " + Lumacap() +
                                     " --test-sources --start --quit-after 5 2>&1 >/dev/null",
                                 &status);
    EXPECT_EQ(status, 1) << err;
    std::string start = "lumacap: " + StrPrintf(NoDisplayReachedText, "");
    EXPECT_EQ(err.rfind(start, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    for (const std::string &named : c.Named) EXPECT_NE(err.find(named), std::string::npos) << err;
  }
}

// The snapshot holds the moving test pattern, natively on Wayland and through XWayland, where
// the screen read back is black.
TEST(ViewerDisplay, TheSnapshotHoldsThePatternNativeAndThroughXWayland) {
  EnsureSoundServer();
  test::TOwnWaylandSession session("viewer-snapshot");
  ASSERT_TRUE(session.Start()) << session.Error();
  QTemporaryDir dir;
  for (bool throughX : {false, true}) {
    SCOPED_TRACE(throughX ? "XWayland" : "native");
    std::string png = dir.filePath(throughX ? "x.png" : "native.png").toStdString();
    int status = 0;
    std::string out = RunCommand(session.ShellPrefix(throughX) + Lumacap() +
                                     " --test-sources --video 'Test Pattern' --audio 'Test Tone' --start"
                                     " --snapshot " + png + " --quit-after 6 2>&1",
                                 &status);
    EXPECT_EQ(status, 0) << out;
    QImage image(QString::fromStdString(png));
    if (image.isNull()) {
      ADD_FAILURE() << "no snapshot: " << out;
      continue;
    }
    EXPECT_GE(PanelColours(image), 6) << "the panel of " << image.width() << "x" << image.height();
  }
}

} // namespace
} // namespace ziv
