// The viewer's window under a real X server: its lists, the input name it builds, the
// messages it shows, and its switches.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/LumacapFrm.h"
#include "app/ViewerSetup.h"
#include "app/WebSite.h"
#include "capture/CaptureDevices.h"
#include "tests/app/ViewerApp.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

// Checks the viewer's window and two functions that need no window. The window tests each build a
// TfrmLumacap of their own, after the fixture has made the application and cleared the stored
// settings. They then work the widgets directly and read back the input name, the log level, the
// geometry or the text of a message box.
QApplication &App() { return test::ViewerApp(); }

class ViewerTest : public testing::Test {
protected:
  void SetUp() override {
    App();
    test::EnsureSoundServer();
    OpenViewerSettings()->clear();
  }
  // Runs after a failed test too, so the variable that hides the devices cannot reach a later test
  // of this process.
  void TearDown() override {
    OpenViewerSettings()->clear();
    SetTestSourcesEnabled(false);
    ::unsetenv("LUMACAP_HIDE_DEVICES");
  }
  // Runs `action` and returns the text of the message box it opened (closing it).
  QString MessageBoxTextOf(const std::function<void()> &action) {
    QString text;
    // A modal box holds action() until it is closed, so the closer is queued first and fires
    // inside the box's own event loop. It writes to a local, so it must run before this function
    // returns.
    QTimer::singleShot(0, [&] {
      for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
          text = box->text();
          box->accept();
        }
    });
    action();
    return text;
  }
};

// Only the file name counts: "My Viewer [2]" becomes my_viewer_2, and Lumacap.bin loses its
// extension. The address is lowered too and gets a slash before the query.
TEST(WebSite, TargetIsLowerCaseWithoutBracketsAndWithUnderscores) {
  const struct {
    const char *Exe, *Target;
  } cases[] = {
      {"/opt/x/My Viewer [2]", "https://host/app/?from=exe_my_viewer_2"},
      {"/usr/bin/lumacap", "https://host/app/?from=exe_lumacap"},
      {"/a/b/Lumacap.bin", "https://host/app/?from=exe_lumacap"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(WebSiteTarget("https://Host/App", c.Exe).toStdString(), c.Target) << c.Exe;
}

TEST(ViewerSwitches, AreReadOrRefusedClearly) {
  TViewerOptions o = ParseViewerOptions({"lumacap", "--test-sources", "--start", "--video",
                                         "Test Pattern", "--quit-after", "2.5", "--snapshot", "s.png", "--stats"});
  EXPECT_TRUE(o.Error.isEmpty());
  EXPECT_TRUE(o.TestSources && o.Start && o.Stats);
  EXPECT_EQ(o.Video, "Test Pattern");
  EXPECT_EQ(o.QuitAfter, 2.5);
  EXPECT_EQ(o.Snapshot, "s.png");
  // A switch without its value, a value that is no number and an unknown switch must each set
  // Error.
  EXPECT_FALSE(ParseViewerOptions({"lumacap", "--video"}).Error.isEmpty());
  EXPECT_FALSE(ParseViewerOptions({"lumacap", "--quit-after", "soon"}).Error.isEmpty());
  EXPECT_FALSE(ParseViewerOptions({"lumacap", "--bogus"}).Error.isEmpty());
}

TEST_F(ViewerTest, TheWindowListsTheDevicesAndBuildsTheInputName) {
  TViewerOptions options;
  options.TestSources = true;
  options.Video = "Test Pattern";
  TfrmLumacap w(options);
  EXPECT_EQ(w.windowTitle(), "Demo of ZIVadaru 7.8 (Lumacap) - Ovelta");
  EXPECT_EQ(ApplicationTitle(), "Demo of ZIVadaru 7.8");
  EXPECT_TRUE(w.chkVideo->isEnabled() && w.chkVideo->isChecked());
  EXPECT_GE(w.cboAudioDevices->findText("audio=Test Tone"), 0);
  EXPECT_EQ(w.cboVideoDevices->currentText(), "video=Test Pattern");
  EXPECT_TRUE(w.mmoLog->toPlainText().startsWith(ProductWebAddress() + "\n"));

  int tone = w.cboAudioDevices->findText("audio=Test Tone");
  w.cboAudioDevices->setCurrentIndex(tone);
  EXPECT_EQ(w.InputName(), "video=Test Pattern:audio=Test Tone");
  w.chkAudio->setChecked(false);
  EXPECT_EQ(w.InputName(), "video=Test Pattern"); // no ":" without audio
  w.chkAudio->setChecked(true);
  w.chkVideo->setChecked(false);
  EXPECT_EQ(w.InputName(), "audio=Test Tone");
  w.chkAudio->setChecked(false);
  // The lists still hold devices here: clearing both check boxes is enough for the message.
  EXPECT_EQ(MessageBoxTextOf([&] { w.btnStartClick(); }), NoDeviceText);
}

TEST_F(ViewerTest, WithoutDevicesBothChoicesAreOffAndStartSaysSo) {
  ::setenv("LUMACAP_HIDE_DEVICES", "1", 1);
  // Built after the variable is set, since the lists are read straight after construction.
  TfrmLumacap w;
  EXPECT_EQ(w.cboVideoDevices->count(), 0);
  EXPECT_FALSE(w.chkVideo->isEnabled() || w.chkVideo->isChecked());
  EXPECT_FALSE(w.chkAudio->isEnabled() || w.chkAudio->isChecked());
  EXPECT_EQ(MessageBoxTextOf([&] { w.btnStartClick(); }), NoDeviceText);
}

TEST_F(ViewerTest, TheLevelListSetsTheLoggersLevel) {
  TfrmLumacap w;
  EXPECT_EQ(w.cboLogLevel->currentText(), "Info");
  // The list's index is used as the level itself, so its entries must keep the order of the level
  // values.
  w.cboLogLevel->setCurrentIndex(llDebug);
  EXPECT_EQ(w.FFLogger->LogLevel(), llDebug);
  w.cboLogLevel->setCurrentIndex(llInfo);
  EXPECT_EQ(w.FFLogger->LogLevel(), llInfo);
}

TEST_F(ViewerTest, ThePanelGrowsWithTheWindowAndTheMemoKeepsToTheRight) {
  TfrmLumacap w;
  w.show();
  w.resize(860, 507);
  QApplication::processEvents();
  // The panel ends at 8 + 561 = 569, six pixels before the memo at 575. Both end at 499, eight
  // above the window's lower edge of 507.
  EXPECT_EQ(w.Panel1->geometry(), QRect(8, 88, 561, 411));
  EXPECT_EQ(w.mmoLog->geometry(), QRect(575, 8, 275, 491));
  EXPECT_NE(w.Panel1->winId(), 0u); // a native window the player can draw into
}

} // namespace
} // namespace ziv
