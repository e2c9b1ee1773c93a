// Network sources in the viewer: the panel's "Open Network Stream..." and an address on the
// command line play a live UDP MPEG-TS source as the devices play; the addresses played last
// are offered again in a later run.
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <set>

#include <gtest/gtest.h>

#include "app/NetworkDialog.h"
#include "tests/app/ViewerApp.h"
#include "tests/app/ViewerInput.h"
#include "tests/support/LiveSource.h"
#include "tests/support/PlayerTestSupport.h"

namespace ziv {
namespace {

using ViewerNetworkTest = test::TViewerWindowTest;

// What follows the text (its "%1" at the end) in the memo's first line that starts with it.
QString MemoValue(QPlainTextEdit *memo, const char *text) {
  QString prefix = QString(text).arg("");
  for (const QString &line : memo->toPlainText().split('\n'))
    if (line.startsWith(prefix)) return line.mid(prefix.size());
  return {};
}

// Distinct colours (in steps of 64 per channel) of a picture's rectangle.
int Colours(const QImage &image, QRect r) {
  std::set<int> seen;
  for (int y = r.top(); y <= r.bottom(); y += 3)
    for (int x = r.left(); x <= r.right(); x += 3) {
      QRgb c = image.pixel(x, y);
      seen.insert((qRed(c) / 64) * 16 + (qGreen(c) / 64) * 4 + qBlue(c) / 64);
    }
  return int(seen.size());
}

TEST_F(ViewerNetworkTest, TheMenusEntryPlaysAnAddressAsADeviceIsPlayed) {
  test::TLiveSource sender("udp");
  ASSERT_TRUE(sender.Start()) << sender.Error();
  const QString address = QString::fromStdString(sender.Address());
  test::TMenuPick pick("Open Network Stream...");
  test::TDialogAnswer<TNetworkDialog> answer([&](TNetworkDialog &d) { d.cboAddress->setEditText(address); });
  test::XClick(window->Panel1, 3);
  ASSERT_TRUE(WaitUntil([&] { return pick.Done && answer.Answered; })) << "the menu's entry and its dialog";
  // The first picture waits for the source's next key picture.
  ASSERT_TRUE(WaitUntil([&] { return Count(psPlay) == 1 && pictures > 2; }, 60000))
      << window->mmoLog->toPlainText().toStdString();
  EXPECT_EQ(window->NetworkAddress(), address);
  EXPECT_TRUE(MemoHas(QString(OpeningAddressText).arg(address)));
  EXPECT_TRUE(MemoHas("Format Name: mpegts")) << "the description of the input";
  EXPECT_TRUE(window->ZIVadaru->Reconnect.load());

  // The picture saved at the source's size.
  test::XKey(window.get(), "ctrl+s");
  ASSERT_TRUE(WaitUntil([&] { return MemoHas(QString(PictureSavedText).arg("")); }));
  QString saved = MemoValue(window->mmoLog, PictureSavedText);
  QImage image(saved);
  EXPECT_EQ(image.size(), QSize(640, 360)) << saved.toStdString();
  EXPECT_GE(Colours(image, image.rect()), 6);

  // The figures over the picture.
  test::XKey(window.get(), "i");
  ASSERT_TRUE(WaitUntil([&] {
    TFigures f = window->LastFigures();
    return window->Figures->isVisible() && f.FramesPerSecond > 0 && f.Width == 640 && f.Height == 360 &&
           f.LatencyMs >= 0;
  }));
  test::XKey(window.get(), "i");

  // A recording of it, read back.
  test::XKey(window.get(), "r");
  ASSERT_TRUE(WaitUntil([&] { return window->ZIVadaru->Recording() && window->RecordMark->isVisible(); }))
      << window->mmoLog->toPlainText().toStdString();
  int before = pictures;
  ASSERT_TRUE(WaitUntil([&] { return pictures > before + 20; }));
  test::XKey(window.get(), "r");
  ASSERT_TRUE(WaitUntil([&] { return !window->ZIVadaru->Recording() && !window->RecordMark->isVisible(); }));
  std::string probed = test::RunCommand("ffprobe -v error -show_entries stream=codec_type,width -of csv=p=0 '" +
                                        window->RecordingFile().toStdString() + "' 2>&1");
  EXPECT_NE(probed.find("video,640"), std::string::npos) << probed;
  EXPECT_NE(probed.find("audio"), std::string::npos) << probed;

  // Stop, and Start plays the address again.
  test::XClick(window->btnStop);
  ASSERT_TRUE(WaitUntil([&] { return Count(psStop) == 1; }));
  before = pictures;
  test::XClick(window->btnStart);
  ASSERT_TRUE(WaitUntil([&] { return Count(psPlay) == 2 && pictures > before + 2; }, 60000))
      << window->mmoLog->toPlainText().toStdString();
  EXPECT_FALSE(window->ConnectionMark->isVisible());
  // A device the user picks is what Start plays from then on.
  window->chkVideo->click();
  EXPECT_TRUE(window->NetworkAddress().isEmpty());
  window->btnStopClick();
  EXPECT_TRUE(WaitUntil([&] { return Count(psStop) == 2; }));
}

// The source's server killed and started again: the last picture stays with the mark over it
// and the log's lost line, and the pictures come back by themselves, all in one playback;
// Stop while it is lost ends it.
TEST_F(ViewerNetworkTest, ADroppedSourceIsMarkedLostAndComesBackByItself) {
  for (const char *kind : {"udp", "http-ts"}) {
    SCOPED_TRACE(kind);
    states.clear();
    pictures = 0;
    test::TLiveSource sender(kind);
    ASSERT_TRUE(sender.Start()) << sender.Error();
    const std::string address = sender.Address();
    window->PlayAddress(QString::fromStdString(address));
    ASSERT_TRUE(WaitUntil([&] { return Count(psPlay) == 1 && pictures > 2; }, 60000))
        << window->mmoLog->toPlainText().toStdString();
    sender.Kill();
    ASSERT_TRUE(WaitUntil([&] { return Count(psLost) >= 1 && window->ConnectionMark->isVisible(); }, 30000))
        << window->mmoLog->toPlainText().toStdString();
    EXPECT_TRUE(MemoHas(QString::fromStdString("connection to " + address + " lost: ")));
    EXPECT_TRUE(window->Panel1->Playing()) << "the last picture stays";
    ASSERT_TRUE(sender.Start()) << sender.Error();
    int before = pictures;
    ASSERT_TRUE(WaitUntil([&] { return Count(psPlay) == 2 && !window->ConnectionMark->isVisible() && pictures > before + 2; },
                          60000))
        << window->mmoLog->toPlainText().toStdString();
    EXPECT_TRUE(MemoHas(QString::fromStdString("connection to " + address + " back after ")));
    EXPECT_EQ(Count(psStop), 0);
    // Lost again, and stopped while it is being opened again: the mark goes with the playback.
    sender.Kill();
    ASSERT_TRUE(WaitUntil([&] { return Count(psLost) >= 2 && window->ConnectionMark->isVisible(); }, 30000))
        << window->mmoLog->toPlainText().toStdString();
    window->btnStopClick();
    ASSERT_TRUE(WaitUntil([&] { return Count(psStop) == 1; }));
    EXPECT_FALSE(window->ConnectionMark->isVisible());
    EXPECT_FALSE(window->Panel1->Playing());
  }
}

// An open that fails while the next is being made (its report waits for the main thread,
// which the next open serves): the report is told in the log, and the panel stays the new
// playback's.
TEST_F(ViewerNetworkTest, AFailedOpenThatWasReplacedLeavesThePanelToTheNext) {
  test::TLiveSource sender("udp");
  ASSERT_TRUE(sender.Start()) << sender.Error();
  window->PlayAddress("tcp://127.0.0.1:1/refused");
  // The refusal comes at once; its report waits for this thread.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  window->PlayAddress(QString::fromStdString(sender.Address()));
  ASSERT_TRUE(WaitUntil([&] { return Count(psPlay) == 1 && pictures > 2; }, 60000))
      << window->mmoLog->toPlainText().toStdString();
  EXPECT_TRUE(MemoHas("tcp://127.0.0.1:1/refused")) << "the failure is told";
  EXPECT_TRUE(window->Panel1->Playing());
  EXPECT_EQ(window->Panel1->Caption().toStdString(), PanelCaption);
  window->btnStopClick();
  EXPECT_TRUE(WaitUntil([&] { return Count(psStop) == 1; }));
}

TEST(ViewerRecentAddresses, AreNewestFirstEachOnceAndAtMostTen) {
  QStringList ten;
  for (int i = 0; i < RecentAddressLimit; ++i) ten << QString("udp://@:%1").arg(5000 + i);
  const struct {
    const char *Name;
    QStringList Recent;
    QString Played;
    QStringList Kept;
  } cases[] = {
      {"first", {}, "rtsp://cam/a", {"rtsp://cam/a"}},
      {"newer first", {"rtsp://cam/a"}, "srt://h:9000", {"srt://h:9000", "rtsp://cam/a"}},
      {"again moves up", {"a", "b", "c"}, "c", {"c", "a", "b"}},
      {"blanks around", {"a"}, "  b \n", {"b", "a"}},
      {"nothing played", {"a", "", " a ", "b"}, "", {"a", "b"}},
      {"the oldest goes", ten, "x", QStringList{"x"} + ten.mid(0, RecentAddressLimit - 1)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(WithRecentAddress(c.Recent, c.Played), c.Kept);
  }
}

TEST_F(ViewerNetworkTest, TheDialogOffersTheAddressesOfTheLastRun) {
  // Refused at once: nothing listens on the port of TCP's own reserved number.
  const QStringList played = {"tcp://127.0.0.1:1/a", "tcp://127.0.0.1:1/b", "tcp://127.0.0.1:1/a"};
  for (const QString &address : played) {
    window->PlayAddress(address);
    ASSERT_TRUE(WaitUntil([&] { return !window->Panel1->Playing(); }, 20000)) << address.toStdString();
    EXPECT_NE(window->Panel1->Caption().toStdString(), PanelCaption) << "the failure is told";
  }
  window.reset(); // the first run ends

  TfrmLumacap second;
  second.show();
  QStringList offered;
  QString shown;
  test::TDialogAnswer<TNetworkDialog> answer([&](TNetworkDialog &d) {
    for (int i = 0; i < d.cboAddress->count(); ++i) offered << d.cboAddress->itemText(i);
    shown = d.cboAddress->currentText();
    d.cboAddress->setEditText("   ");
  });
  second.ShowNetworkDialog();
  EXPECT_TRUE(answer.Answered);
  EXPECT_EQ(offered, QStringList({"tcp://127.0.0.1:1/a", "tcp://127.0.0.1:1/b"}));
  EXPECT_EQ(shown, "tcp://127.0.0.1:1/a");
  EXPECT_TRUE(second.NetworkAddress().isEmpty()) << "a blank address plays nothing";
  EXPECT_FALSE(second.Panel1->Playing());
}

TEST(ViewerNetworkSwitches, AnAddressIsTakenOnceAndASecondIsRefused) {
  const struct {
    QStringList Arguments;
    QString Address;
    bool Refused;
  } cases[] = {
      {{"lumacap", "udp://@:1234"}, "udp://@:1234", false},
      {{"lumacap", "--start", "rtsp://cam/a", "--stats"}, "rtsp://cam/a", false},
      {{"lumacap", "rtsp://cam/a", "rtsp://cam/b"}, "rtsp://cam/a", true},
      {{"lumacap", "--bogus", "rtsp://cam/a"}, "", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Arguments.join(' ').toStdString());
    TViewerOptions o = ParseViewerOptions(c.Arguments);
    EXPECT_EQ(o.Address, c.Address);
    EXPECT_EQ(!o.Error.isEmpty(), c.Refused) << o.Error.toStdString();
  }
}

// The program given an address: it plays it at once (the snapshot shows its moving picture)
// and keeps it among the recent addresses.
TEST(ViewerNetworkProgram, AnAddressOnTheCommandLinePlays) {
  test::EnsureOwnDisplay();
  test::EnsureSoundServer();
  OpenViewerSettings()->clear();
  test::TLiveSource sender("udp");
  ASSERT_TRUE(sender.Start()) << sender.Error();
  QTemporaryDir dir;
  QString png = dir.filePath("shot.png");
  QProcess viewer;
  viewer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  viewer.start(LUMACAP_PROGRAM, {QString::fromStdString(sender.Address()), "--snapshot", png, "--stats"});
  ASSERT_TRUE(viewer.waitForStarted());
  bool shot = test::WaitUntil([&] { return QFileInfo(png).size() > 0; }, 60000);
  viewer.terminate();
  ASSERT_TRUE(viewer.waitForFinished(30000));
  ASSERT_TRUE(shot) << "no snapshot";
  EXPECT_EQ(viewer.exitCode(), 0);
  QString stats = QString::fromUtf8(viewer.readAllStandardOutput()).trimmed();
  QRegularExpressionMatch shown = QRegularExpression("^\\{\"frames_shown\": (\\d+), .*\\}$").match(stats);
  ASSERT_TRUE(shown.hasMatch()) << stats.toStdString();
  EXPECT_GT(shown.captured(1).toInt(), 0) << stats.toStdString();
  // The panel at (8, 88), 361x311 at the design size; the 16:9 picture fills its width, in
  // the middle.
  QImage image(png);
  EXPECT_GE(Colours(image, QRect(8, 88 + 70, 361, 160)), 6);
  std::unique_ptr<QSettings> settings = OpenViewerSettings();
  settings->sync();
  EXPECT_EQ(RecentAddresses(*settings), QStringList({QString::fromStdString(sender.Address())}));
  settings->clear();
}

} // namespace
} // namespace ziv
