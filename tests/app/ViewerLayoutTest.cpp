// The window at the sizes people give it, framed by a window manager: the smallest it lets
// itself be made, 420x300, its design size (where every control has its first place), larger,
// at Qt's scale factor 2 on the 1280x720 screen with nothing remembered, and with a size
// remembered that is too small or was taken at scale 1. Each time every control lies whole
// inside the window, wide enough for its text and apart from the others (from the widgets'
// geometry), the frame lies on the screen, and the screen shows each control as the control
// draws itself (nothing covers it). Qt takes its scale factor once per process: each size runs
// in a child process of this program, on an X server and a window manager of its own.
#include <QApplication>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binding/MyUtils.h"
#include "tests/app/OwnWindowManager.h"
#include "tests/app/ViewerApp.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VideoTestSupport.h"

namespace ziv {
namespace {

constexpr const char *SizeVariable = "LUMACAP_LAYOUT_SIZE";
constexpr const char *RememberedVariable = "LUMACAP_LAYOUT_REMEMBERED";

bool ServeUntil(const std::function<bool()> &condition, int milliseconds = 15000) {
  QElapsedTimer t;
  t.start();
  while (!condition()) {
    if (t.elapsed() > milliseconds) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string Text(QRect r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

struct TControl {
  const char *Name;
  QWidget *Widget;
  // The width its text or content needs to show whole.
  int Needed;
};

// What each control needs to be read and used: a button's or a box's text whole, the level
// list's longest entry whole in its text field, room for a device's name, a picture, log lines.
std::vector<TControl> Controls(TfrmLumacap &w) {
  auto button = [](QAbstractButton *b, int extra) { return b->fontMetrics().horizontalAdvance(b->text()) + extra; };
  QStyle *style = w.style();
  int box = style->pixelMetric(QStyle::PM_IndicatorWidth) + style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
  QStyleOptionComboBox option;
  option.initFrom(w.cboLogLevel);
  option.rect = w.cboLogLevel->rect();
  QRect field = style->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, w.cboLogLevel);
  int longest = 0;
  for (int i = 0; i < w.cboLogLevel->count(); ++i)
    longest = std::max(longest, w.cboLogLevel->fontMetrics().horizontalAdvance(w.cboLogLevel->itemText(i)));
  return {{"btnStart", w.btnStart, button(w.btnStart, 8)},
          {"btnStop", w.btnStop, button(w.btnStop, 8)},
          {"btnWebSite", w.btnWebSite, button(w.btnWebSite, 8)},
          {"cboLogLevel", w.cboLogLevel, w.cboLogLevel->width() - field.width() + longest},
          {"chkVideo", w.chkVideo, button(w.chkVideo, box)},
          {"cboVideoDevices", w.cboVideoDevices, 150},
          {"chkAudio", w.chkAudio, button(w.chkAudio, box)},
          {"cboAudioDevices", w.cboAudioDevices, 150},
          {"Panel1", w.Panel1, 200},
          {"mmoLog", w.mmoLog, 80}};
}

void ExpectDesignPlaces(TfrmLumacap &w) {
  const struct {
    QWidget *Widget;
    QRect Place;
  } design[] = {{w.btnStart, {8, 8, 75, 25}},          {w.btnStop, {82, 8, 75, 25}},
                {w.btnWebSite, {156, 8, 75, 25}},      {w.chkVideo, {16, 40, 80, 17}},
                {w.cboVideoDevices, {102, 38, 267, 21}}, {w.chkAudio, {16, 63, 80, 17}},
                {w.cboAudioDevices, {102, 61, 267, 21}}, {w.Panel1, {8, 88, 361, 311}},
                {w.mmoLog, {375, 8, 275, 391}}};
  for (const auto &d : design) EXPECT_EQ(Text(d.Widget->geometry()), Text(d.Place)) << d.Widget->metaObject()->className();
  // The level list keeps its corner and height; it is as wide as its entries need.
  QRect level = w.cboLogLevel->geometry();
  EXPECT_EQ(level.topLeft(), QPoint(234, 10));
  EXPECT_EQ(level.height(), 21);
  EXPECT_GE(level.width(), 57);
}

// Pixels of the control's own drawing that the screen shows otherwise, of 1.
double Covered(const test::TScreenshot &shot, QWidget *window, QWidget *control) {
  QImage own = control->grab().toImage().convertToFormat(QImage::Format_RGB32);
  qreal ratio = control->devicePixelRatioF();
  QPoint at = control->mapTo(window, QPoint(0, 0));
  int left = qRound(at.x() * ratio), top = qRound(at.y() * ratio);
  int differ = 0, all = 0;
  // A pixel's margin: Qt rounds scaled places either way.
  for (int y = 2; y < own.height() - 2; y += 2)
    for (int x = 2; x < own.width() - 2; x += 2) {
      QRgb mine = own.pixel(x, y);
      TRGBColor seen = shot.At(left + x, top + y);
      all += 1;
      if (std::abs(qRed(mine) - seen.R) > 24 || std::abs(qGreen(mine) - seen.G) > 24 ||
          std::abs(qBlue(mine) - seen.B) > 24)
        differ += 1;
    }
  return all ? double(differ) / all : 1;
}

// Run by EveryControlShowsWholeAtEachSize in a child process.
TEST(ViewerLayoutTest, DISABLED_OneSize) {
  test::ViewerApp();
  test::EnsureSoundServer();
  RegisterOwnInputFormat(CaptureInputFormat());
  test::TOwnWindowManager manager;
  ASSERT_TRUE(manager.Start()) << manager.Log();
  OpenViewerSettings()->clear();
  const std::string asked = std::getenv(SizeVariable) ? std::getenv(SizeVariable) : "";
  const std::string remembered = std::getenv(RememberedVariable) ? std::getenv(RememberedVariable) : "";
  if (!remembered.empty()) {
    QStringList n = QString::fromStdString(remembered).split(',');
    ASSERT_EQ(n.size(), 4);
    OpenViewerSettings()->setValue(SettingKey::Geometry, QRect(n[0].toInt(), n[1].toInt(), n[2].toInt(), n[3].toInt()));
  }
  auto window = std::make_unique<TfrmLumacap>();
  window->show();
  QRect screen = window->screen()->availableGeometry();
  // Framed by the window manager, and moved onto the screen with its frame.
  auto framed = [&] { return window->isVisible() && window->frameGeometry().top() < window->geometry().top(); };
  ASSERT_TRUE(ServeUntil(framed)) << manager.Log();
  if (!asked.empty()) {
    QStringList wh = QString::fromStdString(asked).split('x');
    window->resize(wh[0].toInt(), wh[1].toInt());
    QSize expected = QSize(wh[0].toInt(), wh[1].toInt()).expandedTo(window->minimumSize());
    ASSERT_TRUE(ServeUntil([&] { return window->size() == expected; }))
        << Text(window->geometry()) << " asked " << asked;
  }
  // At a scale above 1 a frame of an odd number of device pixels is a half unit of Qt's, which
  // Qt rounds up: a window the manager fitted exactly onto the screen reads one unit taller.
  int rounding = window->devicePixelRatioF() > 1 ? 1 : 0;
  QRect onScreen = screen.adjusted(0, 0, rounding, rounding);
  EXPECT_TRUE(ServeUntil([&] { return onScreen.contains(window->frameGeometry()); }))
      << Text(window->frameGeometry()) << " on " << Text(screen) << ", inside the frame "
      << Text(window->geometry()) << ", least " << window->minimumWidth() << "x" << window->minimumHeight();
  // The least size lets the window be made 420x300.
  EXPECT_LE(window->minimumWidth(), 420);
  EXPECT_LE(window->minimumHeight(), 300);
  EXPECT_GE(window->width(), window->minimumWidth());
  EXPECT_GE(window->height(), window->minimumHeight());
  if (asked == "660x407") ExpectDesignPlaces(*window);

  std::vector<TControl> controls = Controls(*window);
  for (const TControl &c : controls) {
    SCOPED_TRACE(c.Name);
    QRect r = c.Widget->geometry();
    EXPECT_TRUE(c.Widget->isVisible());
    EXPECT_TRUE(window->rect().contains(r)) << Text(r) << " in " << Text(window->rect());
    EXPECT_GE(r.width(), c.Needed) << Text(r);
    // The design's buttons share their edge column (82 and 156): no more than that.
    QRect inner = r.adjusted(1, 0, -1, 0);
    for (const TControl &other : controls) {
      if (&other == &c) continue;
      EXPECT_FALSE(inner.intersects(other.Widget->geometry().adjusted(1, 0, -1, 0))) << "overlaps " << other.Name;
    }
  }
  // The pointer away from the window: no control is drawn hovered on the screen only.
  test::RunCommand("xdotool mousemove 1279 719");
  ServeUntil([] { return false; }, 300);
  test::TScreenshot shot;
  for (const TControl &c : controls) {
    SCOPED_TRACE(c.Name);
    double covered = 1;
    // The screen may lag a paint behind the window's last change.
    ServeUntil(
        [&] {
          shot = test::Screenshot(TWindowHandle(window->winId()));
          covered = Covered(shot, window.get(), c.Widget);
          return covered < 0.03;
        },
        10000);
    EXPECT_LT(covered, 0.03);
  }
  window.reset();
  OpenViewerSettings()->clear();
}

TEST(ViewerLayout, EveryControlShowsWholeAtEachSize) {
  const struct {
    const char *Scale, *Size, *Remembered;
  } cases[] = {
      {"1", "300x200", ""},          // below the least: held at it
      {"1", "420x300", ""},
      {"1", "660x407", ""},          // the design size
      {"1", "1000x640", ""},
      {"2", "", ""},                 // as it first comes up, on 640x360 of Qt's units
      {"1", "", "40,40,200,150"},    // remembered smaller than the least
      {"2", "", "500,260,660,407"},  // remembered at scale 1
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("scale ") + c.Scale + " size " + c.Size + " remembered " + c.Remembered);
    int status = 0;
    std::string out = test::RunCommand(std::string("QT_SCALE_FACTOR=") + c.Scale + " " + SizeVariable + "='" + c.Size +
                                           "' " + RememberedVariable + "='" + c.Remembered + "' timeout 120 '" +
                                           ExeFileName() +
                                           "' --gtest_also_run_disabled_tests --gtest_filter=ViewerLayoutTest.DISABLED_OneSize 2>&1",
                                       &status);
    EXPECT_EQ(status, 0) << out;
  }
}

} // namespace
} // namespace ziv
