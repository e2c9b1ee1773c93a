// Recording from the viewer as a person does it, by the key R and the panel's menu, and the
// files it leaves in the user's videos folder, read back by ffprobe.
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "tests/app/ViewerApp.h"
#include "tests/app/ViewerInput.h"
#include "tests/support/VideoTestSupport.h"

namespace ziv {
namespace {

// What ffprobe reads of a recorded file.
struct TProbed {
  std::string Format;
  int Video = 0, Audio = 0;
  double Duration = -1; // seconds
  std::string Output;
};

TProbed Probe(const QString &file) {
  TProbed p;
  p.Output = test::RunCommand("ffprobe -v error -show_entries format=format_name,duration:"
                              "stream=codec_type -of default=nw=1 '" +
                              file.toStdString() + "' 2>&1");
  for (const QString &line : QString::fromStdString(p.Output).split('\n')) {
    if (line == "codec_type=video") p.Video += 1;
    if (line == "codec_type=audio") p.Audio += 1;
    if (line.startsWith("format_name=")) p.Format = line.mid(12).toStdString();
    if (line.startsWith("duration=")) p.Duration = line.mid(9).toDouble();
  }
  return p;
}

class ViewerRecordTest : public test::TViewerWindowTest {
protected:
  void PlayTestDevices() {
    Choose(window->cboVideoDevices, "video=Test Pattern");
    Choose(window->cboAudioDevices, "audio=Test Tone");
    int playing = Count(psPlay);
    test::XClick(window->btnStart);
    ASSERT_TRUE(WaitUntil([&] { return Count(psPlay) == playing + 1 && pictures > 2; }))
        << window->mmoLog->toPlainText().toStdString();
  }
  // The pixels of the mark's red dot on the screen, in the panel's window.
  int RedDotPixels() {
    QRect mark = window->RecordMark->geometry();
    qreal ratio = window->devicePixelRatioF();
    test::TScreenshot shot = test::Screenshot(TWindowHandle(window->Panel1->winId()));
    QColor red = TRecordMark::DotColour();
    return shot.Count(qRound(mark.x() * ratio), qRound(mark.y() * ratio),
                      qRound(mark.width() * ratio), qRound(mark.height() * ratio),
                      {uint8_t(red.red()), uint8_t(red.green()), uint8_t(red.blue())}, 40);
  }
  bool Recording() { return window->ZIVadaru->Recording() && !window->RecordMark->isHidden(); }
  bool Stopped() { return !window->ZIVadaru->Recording() && window->RecordMark->isHidden(); }
  int StopLines() {
    QRegularExpression line("^Recording stopped after ", QRegularExpression::MultilineOption);
    return int(window->mmoLog->toPlainText().count(line));
  }
  // A recorded file with both streams of the test devices.
  void ExpectBothStreams(const QString &file) {
    SCOPED_TRACE(file.toStdString());
    TProbed p = Probe(file);
    EXPECT_NE(p.Format.find("matroska"), std::string::npos) << p.Output;
    EXPECT_EQ(p.Video, 1) << p.Output;
    EXPECT_EQ(p.Audio, 1) << p.Output;
    EXPECT_GT(p.Duration, 0) << p.Output;
  }
};

TEST_F(ViewerRecordTest, TheKeyRRecordsTheTestDevicesToMatroskaInTheVideosFolder) {
  PlayTestDevices();
  QElapsedTimer wall;
  wall.start();
  test::XKey(window.get(), "r");
  ASSERT_TRUE(WaitUntil([&] { return Recording(); })) << window->mmoLog->toPlainText().toStdString();
  QString file = window->RecordingFile();
  EXPECT_TRUE(MemoHas(QString(RecordingToText).arg(file)));
  EXPECT_EQ(QFileInfo(file).absolutePath(), QString::fromStdString(test::TestVideosDir()));
  EXPECT_TRUE(QFileInfo(file).fileName().contains(QRegularExpression("^lumacap-\\d{8}-\\d{6}\\.mkv$")))
      << file.toStdString();
  EXPECT_EQ(window->actRecord->text(), "Stop Recording");
  // The red mark with the time is on the screen over the panel.
  EXPECT_TRUE(WaitUntil([&] { return RedDotPixels() > 30; })) << RedDotPixels();
  EXPECT_TRUE(window->RecordMark->Text().startsWith("0:0")) << window->RecordMark->Text().toStdString();

  ASSERT_TRUE(WaitUntil([&] { return window->ZIVadaru->RecordFigures().Duration >= 3000000; }, 30000));
  test::XKey(window.get(), "r");
  ASSERT_TRUE(WaitUntil([&] { return Stopped() && StopLines() == 1; }))
      << window->mmoLog->toPlainText().toStdString();
  double wallSeconds = wall.elapsed() / 1000.0;
  EXPECT_EQ(window->actRecord->text(), "Record");
  EXPECT_TRUE(WaitUntil([&] { return RedDotPixels() == 0; })) << "the mark is gone";

  TRecordFigures figures = window->ZIVadaru->RecordFigures();
  TProbed p = Probe(file);
  EXPECT_NE(p.Format.find("matroska"), std::string::npos) << p.Output;
  EXPECT_EQ(p.Video, 1) << p.Output;
  EXPECT_EQ(p.Audio, 1) << p.Output;
  // The file lasts what was recorded: at least the three seconds waited for, no longer than
  // the time between the two presses, and what the recording's own figures say.
  EXPECT_GE(p.Duration, 2.95) << p.Output;
  EXPECT_LE(p.Duration, wallSeconds + 0.1) << p.Output;
  EXPECT_NEAR(p.Duration, figures.Duration / 1e6, figures.Duration / 1e6 * 0.02) << p.Output;
  EXPECT_GT(figures.Pictures, 0);
  // Recording never touched the view.
  int shown = pictures;
  EXPECT_TRUE(WaitUntil([&] { return pictures > shown + 5; }));
  EXPECT_EQ(Count(psStop), 0);
}

TEST_F(ViewerRecordTest, TheMenuRecordsAndEachEndOfPlaybackCompletesTheFile) {
  // Nothing plays: the log says so and nothing is written.
  test::XKey(window.get(), "r");
  ASSERT_TRUE(WaitUntil([&] { return MemoHas(NothingToRecordText); }));
  EXPECT_TRUE(MemoHas("Could not record to "));
  EXPECT_TRUE(window->RecordMark->isHidden());

  PlayTestDevices();
  auto pick = [&](const QString &entry) {
    test::TMenuPick menu(entry);
    test::XClick(window->Panel1, window->Panel1->rect().center(), 3);
    EXPECT_TRUE(WaitUntil([&] { return menu.Done; })) << entry.toStdString();
  };
  auto recordSome = [&] {
    return WaitUntil([&] { return window->ZIVadaru->RecordFigures().Pictures > 10; }, 30000);
  };
  const struct {
    const char *How;
    std::function<void()> Stop;
    bool EndsPlayback;
  } ends[] = {
      {"the menu's Stop Recording", [&] { pick("Stop Recording"); }, false},
      {"the Stop button", [&] { test::XClick(window->btnStop); }, true},
  };
  QStringList files;
  for (const auto &end : ends) {
    SCOPED_TRACE(end.How);
    pick("Record");
    ASSERT_TRUE(WaitUntil([&] { return Recording(); })) << window->mmoLog->toPlainText().toStdString();
    ASSERT_FALSE(files.contains(window->RecordingFile()));
    files << window->RecordingFile();
    ASSERT_TRUE(recordSome());
    int stops = StopLines();
    end.Stop();
    ASSERT_TRUE(WaitUntil([&] { return Stopped() && StopLines() == stops + 1; }))
        << window->mmoLog->toPlainText().toStdString();
    ExpectBothStreams(files.back());
    if (end.EndsPlayback) {
      EXPECT_TRUE(WaitUntil([&] { return Count(psStop) == 1; }));
    } else {
      int shown = pictures;
      EXPECT_TRUE(WaitUntil([&] { return pictures > shown + 5; })) << "the view goes on";
      EXPECT_EQ(Count(psStop), 0);
    }
  }

  // Closing the window completes the file of a running recording.
  PlayTestDevices();
  test::XKey(window.get(), "r");
  ASSERT_TRUE(WaitUntil([&] { return Recording(); }));
  QString last = window->RecordingFile();
  ASSERT_TRUE(recordSome());
  window.reset();
  ExpectBothStreams(last);
}

// The player serves the event loop while its threads end, when the window goes: what arrives
// then (the panel exposed or resized, a key, a click) must not reach the player being deleted.
TEST_F(ViewerRecordTest, WhatArrivesWhileTheWindowClosesDoesNotReachThePlayer) {
  const struct {
    const char *What;
    std::function<void(TfrmLumacap *)> Send;
  } arrivals[] = {
      {"panel exposed", [](TfrmLumacap *w) { emit w->Panel1->Exposed(); }},
      {"panel resized", [](TfrmLumacap *w) { emit w->Panel1->Resized(200, 100); }},
      {"key R", [](TfrmLumacap *w) { w->actRecord->trigger(); }},
      {"Stop clicked", [](TfrmLumacap *w) { w->btnStop->click(); }},
  };
  for (const auto &arrival : arrivals) {
    SCOPED_TRACE(arrival.What);
    if (!window) SetUp();
    PlayTestDevices();
    test::XKey(window.get(), "r");
    ASSERT_TRUE(WaitUntil([&] { return Recording(); }));
    QString file = window->RecordingFile();
    ASSERT_TRUE(WaitUntil([&] { return window->ZIVadaru->RecordFigures().Pictures > 10; }, 30000));
    TfrmLumacap *w = window.get();
    // Posted now, carried out by the first serving of the loop: inside the window's deletion.
    QMetaObject::invokeMethod(w->Panel1, [w, &arrival] { arrival.Send(w); }, Qt::QueuedConnection);
    window.reset();
    ExpectBothStreams(file);
    states.clear();
    pictures = 0;
  }
}

} // namespace
} // namespace ziv
