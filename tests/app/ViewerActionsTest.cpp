// The window's extras, reached as a person does, by keys and clicks through the X server:
// full screen, saving the picture, the figures over the picture, the monitor's sound.
#include <QDir>
#include <QImage>
#include <QScreen>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include <gtest/gtest.h>

#include "tests/app/ViewerApp.h"
#include "tests/app/ViewerInput.h"
#include "tests/support/SoundServer.h"
#include "tests/support/VideoTestSupport.h"

namespace ziv {
namespace {

class ViewerActionsTest : public test::TViewerWindowTest {
protected:
  void PlayTestDevices(bool video = true) {
    if (video)
      Choose(window->cboVideoDevices, "video=Test Pattern");
    else
      window->chkVideo->setChecked(false);
    Choose(window->cboAudioDevices, "audio=Test Tone");
    test::XClick(window->btnStart);
    ASSERT_TRUE(WaitUntil([&] { return Count(psPlay) == 1 && (!video || pictures > 2); }))
        << window->mmoLog->toPlainText().toStdString();
  }
  // Distinct colours (in steps of 64 per channel) in a rectangle of the shot.
  static int Colours(const test::TScreenshot &shot, QRect r) {
    std::set<int> seen;
    for (int y = r.top(); y <= r.bottom(); y += 2)
      for (int x = r.left(); x <= r.right(); x += 2) {
        TRGBColor c = shot.At(x, y);
        seen.insert((c.R / 64) * 16 + (c.G / 64) * 4 + c.B / 64);
      }
    return int(seen.size());
  }
};

TEST_F(ViewerActionsTest, FullScreenComesAndGoesByKeysAndDoubleClicks) {
  PlayTestDevices();
  const QRect normal = window->geometry(), panel = window->Panel1->geometry();
  const QRect screen = window->screen()->geometry();
  const struct {
    const char *Enter, *Leave;
  } ways[] = {{"double-click", "Escape"}, {"F11", "double-click"}};
  for (const auto &way : ways) {
    SCOPED_TRACE(std::string(way.Enter) + " / " + way.Leave);
    auto act = [&](const std::string &how) {
      if (how == "double-click")
        test::XClick(window->Panel1, window->Panel1->rect().center(), 1, 2);
      else
        test::XKey(window.get(), how);
    };
    act(way.Enter);
    ASSERT_TRUE(WaitUntil([&] {
      return window->FullScreen() && window->geometry() == screen && window->Panel1->geometry() == window->rect();
    })) << window->geometry().width() << "x" << window->geometry().height();
    EXPECT_FALSE(window->btnStart->isVisible() || window->mmoLog->isVisible());
    // The picture fills the screen's height, centred: its middle and the right of the screen,
    // where the log was, show the moving test picture.
    Serve(500);
    test::TScreenshot shot = test::Screenshot(TWindowHandle(window->winId()));
    ASSERT_EQ(shot.Width, screen.width());
    int pictureWidth = shot.Height * 4 / 3, left = (shot.Width - pictureWidth) / 2;
    EXPECT_GE(Colours(shot, QRect(left + 4, 4, pictureWidth - 8, shot.Height - 8)), 6);
    EXPECT_TRUE(test::Near(shot.Mean(0, 0, left - 2, shot.Height), test::Black, 8)) << "bar left";

    act(way.Leave);
    ASSERT_TRUE(WaitUntil([&] {
      return !window->FullScreen() && window->geometry() == normal && window->Panel1->geometry() == panel;
    }));
    EXPECT_TRUE(window->btnStart->isVisible() && window->mmoLog->isVisible());
    EXPECT_EQ(Count(psStop), 0) << "playback goes on throughout";
  }
}

TEST_F(ViewerActionsTest, CtrlSSavesThePictureAtTheSourcesSizeUnderThePicturesFolder) {
  test::XKey(window.get(), "ctrl+s");
  EXPECT_TRUE(WaitUntil([&] { return MemoHas(NoPictureText); })) << "nothing plays yet";
  PlayTestDevices();
  Serve(300);
  test::XKey(window.get(), "ctrl+s");
  QString prefix = QString(PictureSavedText).arg("");
  QString line;
  ASSERT_TRUE(WaitUntil([&] {
    for (const QString &l : window->mmoLog->toPlainText().split('\n'))
      if (l.startsWith(prefix)) line = l;
    return !line.isEmpty();
  })) << window->mmoLog->toPlainText().toStdString();
  QString file = line.mid(prefix.size());
  EXPECT_EQ(QFileInfo(file).absolutePath(), QString::fromStdString(test::TestPicturesDir()));
  EXPECT_TRUE(QFileInfo(file).fileName().contains(QRegularExpression("^lumacap-\\d{8}-\\d{6}-\\d{3}\\.png$")))
      << file.toStdString();
  QImage image(file);
  ASSERT_FALSE(image.isNull()) << file.toStdString();
  // The test pattern's own size, not the panel's, with its colour bars.
  EXPECT_EQ(image.size(), QSize(640, 480));
  std::set<QRgb> bars;
  for (int x = 20; x < 640; x += 40) bars.insert(image.pixel(x, 240) & 0xc0c0c0);
  EXPECT_GE(bars.size(), 5u);
}

TEST_F(ViewerActionsTest, TheFiguresOverlayShowsThePlayersStats) {
  PlayTestDevices();
  test::XKey(window.get(), "i");
  ASSERT_TRUE(WaitUntil([&] { return window->Figures->isVisible(); }));
  // Numbers that need a second of history (rate, latency, level) are there after it.
  ASSERT_TRUE(WaitUntil([&] {
    TFigures f = window->LastFigures();
    return f.FramesPerSecond > 0 && f.LatencyMs >= 0 && f.AudioLevelDb > -1000;
  }));
  // The figures the timer takes next lie between what the player's figures say before and after.
  TPlayerStatsSnapshot before = window->ZIVadaru->Video.Stats.Snapshot();
  int updates = window->FiguresUpdates();
  ASSERT_TRUE(WaitUntil([&] { return window->FiguresUpdates() > updates; }));
  TPlayerStatsSnapshot after = window->ZIVadaru->Video.Stats.Snapshot();
  TFigures f = window->LastFigures();
  EXPECT_EQ(f.Width, 640);
  EXPECT_EQ(f.Height, 480);
  EXPECT_GE(f.Shown, before.FramesShown);
  EXPECT_LE(f.Shown, after.FramesShown);
  EXPECT_GE(f.Dropped, before.FramesDroppedEarly + before.FramesDroppedLate);
  EXPECT_LE(f.Dropped, after.FramesDroppedEarly + after.FramesDroppedLate);
  EXPECT_LE(f.LatencyMs, after.LatencyMax / 1000.0);
  EXPECT_GT(f.FramesPerSecond, 0);
  EXPECT_LE(f.FramesPerSecond, 31); // the test pattern makes 30 a second
  // The tone is a sine at an eighth of full scale: -18 dB; with the click that marks each whole
  // second (three quarters of full scale) on top of it when one fell among the blocks: -1.2 dB.
  EXPECT_TRUE(std::abs(f.AudioLevelDb - -18) <= 2 || std::abs(f.AudioLevelDb - -1.16) <= 1)
      << f.AudioLevelDb;
  EXPECT_EQ(window->Figures->text(), FiguresText(f));
  EXPECT_TRUE(window->Figures->text().contains("640 x 480"));

  // On the screen: the overlay's dark box at the panel's top left, its text light.
  QRect box = window->Figures->geometry();
  qreal ratio = window->devicePixelRatioF();
  test::TScreenshot shot = test::Screenshot(TWindowHandle(window->Panel1->winId()));
  QRect device(qRound(box.x() * ratio), qRound(box.y() * ratio), qRound(box.width() * ratio),
               qRound(box.height() * ratio));
  int dark = shot.Count(device.x(), device.y(), device.width(), device.height(), {16, 16, 16}, 8);
  int light = shot.Count(device.x(), device.y(), device.width(), device.height(), {240, 240, 240}, 40);
  EXPECT_GT(dark, device.width() * device.height() / 2);
  EXPECT_GT(light, 50) << "the text";

  test::XKey(window.get(), "i");
  EXPECT_TRUE(WaitUntil([&] { return !window->Figures->isVisible(); }));
  EXPECT_FALSE(window->ZIVadaru->AudioHook);
}

// The peak of what the sink's monitor carries over a short while, of 32768.
int MonitorPeak(const std::string &sink) {
  std::string raw = test::RunCommand("timeout 0.4 parec --device=" + sink +
                                     ".monitor --raw --format=s16le --channels=1 --rate=16000 "
                                     "--latency-msec=20 2>/dev/null");
  int peak = 0;
  for (size_t i = 0; i + 1 < raw.size(); i += 2) {
    int16_t s;
    std::memcpy(&s, raw.data() + i, 2);
    peak = std::max(peak, std::abs(int(s)));
  }
  return peak;
}

TEST_F(ViewerActionsTest, MuteSilencesTheSinksMonitorAndTheVolumeKeysChangeIt) {
  // A sound server of this test alone: no other test's sound reaches its sink.
  test::TOwnSoundServer server("viewermute");
  ASSERT_TRUE(server.Start()) << server.Log();
  PlayTestDevices(false);
  ASSERT_TRUE(WaitUntil([&] { return MonitorPeak(server.SinkName()) > 1000; }, 20000)) << "the tone plays";
  test::XKey(window.get(), "m");
  ASSERT_TRUE(WaitUntil([&] { return window->ZIVadaru->Mute.load(); }));
  EXPECT_TRUE(WaitUntil([&] { return MonitorPeak(server.SinkName()) == 0; }, 20000)) << "muted";
  test::XKey(window.get(), "m");
  EXPECT_TRUE(WaitUntil([&] { return MonitorPeak(server.SinkName()) > 1000; }, 20000)) << "heard again";

  test::XKey(window.get(), "minus minus");
  EXPECT_TRUE(WaitUntil([&] { return window->ZIVadaru->AudioVolume.load() == 128 - 16; }));
  EXPECT_EQ(window->sldVolume->value(), 128 - 16);
  test::XKey(window.get(), "plus");
  EXPECT_TRUE(WaitUntil([&] { return window->ZIVadaru->AudioVolume.load() == 128 - 8; }));
  window->btnStopClick();
  EXPECT_TRUE(WaitUntil([&] { return Count(psStop) == 1; }));
}

} // namespace
} // namespace ziv
