// The viewer on the desktop portal's screen in a GNOME-like headless session, its "Screen
// Share" dialog answered as a user would: the screen is listed and captured, the dialog shows
// once (the restore token in the settings serves the next Start and the next run), and a
// cancelled dialog or a Stop while it is open leaves the viewer ready for the next Start.
#include <QApplication>
#include <QElapsedTimer>
#include <atomic>
#include <clocale>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/LumacapFrm.h"
#include "app/ViewerSettings.h"
#include "app/ViewerSetup.h"
#include "capture/CaptureInput.h"
#include "capture/ScreenCastPortal.h"
#include "options/FFmpegOpt.h"
#include "tests/support/OwnGnomeSession.h"
#include "tests/support/ShareDialog.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

constexpr const char *PortalScreenEntry = "video=Screen (desktop portal)";
constexpr const char *CancelledText = "the screen share was cancelled in the desktop's dialog";
constexpr int DialogMilliseconds = 20000;
// Enough pictures that the screen cast is flowing, not only opened.
constexpr int FlowingPictures = 10;

class TViewerPortalTest : public testing::Test {
protected:
  // The session first: the viewer's window goes to its Xwayland, and its lists see its portal.
  void StartViewer(const std::string &name) {
    session = std::make_unique<test::TOwnGnomeSession>(name);
    ASSERT_TRUE(session->Start()) << session->Error();
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    app = std::make_unique<QApplication>(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    InstallViewerHooks(*app);
    RegisterOwnInputFormat(CaptureInputFormat());
    OpenViewerSettings()->clear();
    SetScreenCastRestoreToken("");
    window = std::make_unique<TfrmLumacap>();
    window->show();
    TPlayStateEvent viewer = window->ZIVadaru->OnState.Get();
    window->ZIVadaru->OnState = [this, viewer](TFFBaseComponent *sender, TPlayState s) {
      if (s == psStop) stops += 1;
      viewer(sender, s);
    };
    TNotifyEvent render = window->ZIVadaru->OnVideoRender.Get();
    window->ZIVadaru->OnVideoRender = [this, render](TFFBaseComponent *sender) {
      pictures += 1;
      if (render) render(sender);
    };
  }
  void TearDown() override {
    window.reset();
    if (app) RemoveViewerHooks();
    app.reset();
    session.reset();
  }

  bool WaitUntil(const std::function<bool()> &condition, int milliseconds = DialogMilliseconds) {
    QElapsedTimer t;
    t.start();
    while (!condition()) {
      if (t.elapsed() > milliseconds) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // The dialog's answer comes from another process; the window's loop runs meanwhile.
  template <typename T> T Serving(std::future<T> &&pending) {
    WaitUntil([&] { return pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
              2 * DialogMilliseconds);
    return pending.get();
  }
  // Start on the portal's screen alone.
  void StartOnPortalScreen() {
    int index = window->cboVideoDevices->findData(PortalScreenEntry);
    ASSERT_GE(index, 0) << "the video list has no " << PortalScreenEntry;
    window->cboVideoDevices->setCurrentIndex(index);
    window->chkVideo->setChecked(true);
    window->chkAudio->setChecked(false);
    window->btnStartClick();
  }
  bool Flowing() {
    int from = pictures;
    return WaitUntil([&] { return pictures >= from + FlowingPictures; });
  }
  void StopAndWait() {
    int from = stops;
    window->btnStopClick();
    EXPECT_TRUE(WaitUntil([&] { return stops > from; }));
  }
  bool MemoHas(const QString &text) { return window->mmoLog->toPlainText().contains(text); }
  QString StoredToken() { return OpenViewerSettings()->value(SettingKey::ScreenCastToken).toString(); }

  int argc = 1;
  char name[9] = "test_app";
  char *argv[2] = {name, nullptr};
  std::unique_ptr<test::TOwnGnomeSession> session;
  std::unique_ptr<QApplication> app;
  std::unique_ptr<TfrmLumacap> window;
  std::atomic<int> pictures{0};
  int stops = 0;
};

TEST_F(TViewerPortalTest, SharesTheScreenOnceAndNotAgainNorInTheNextRun) {
  StartViewer("viewer-share");
  test::TShareDialog dialog(*session);
  StartOnPortalScreen();
  test::TDialogAnswer answer =
      Serving(std::async(std::launch::async, [&] { return dialog.Answer(true, DialogMilliseconds); }));
  EXPECT_TRUE(answer) << answer.Text;
  ASSERT_TRUE(Flowing()) << window->mmoLog->toPlainText().toStdString();
  QString token = StoredToken();
  EXPECT_FALSE(token.isEmpty());
  StopAndWait();

  // Nobody answers from here on: a dialog would hold the Start for ever.
  StartOnPortalScreen();
  EXPECT_TRUE(Flowing()) << window->mmoLog->toPlainText().toStdString();
  StopAndWait();

  // Another run of the viewer, with the same settings.
  std::string folder = test::TempDir("viewer-share-run");
  std::string snapshot = folder + "/shot.png";
  int viewer = test::StartServer({LUMACAP_PROGRAM, "--video", "Screen (desktop portal)", "--start",
                                  "--snapshot", snapshot, "--log-file", folder + "/viewer.log"},
                                 folder + "/viewer.out");
  ASSERT_GT(viewer, 0);
  EXPECT_TRUE(WaitUntil([&] {
    return std::filesystem::exists(snapshot) && std::filesystem::file_size(snapshot) > 0;
  })) << test::RunCommand("cat " + folder + "/viewer.log " + folder + "/viewer.out");
  test::StopServer(viewer);
  EXPECT_FALSE(StoredToken().isEmpty());
}

TEST_F(TViewerPortalTest, ACancelledDialogOrAStopDuringItLeavesTheViewerReady) {
  StartViewer("viewer-cancel");
  test::TShareDialog dialog(*session);
  struct TCase {
    const char *Name;
    bool Stop; // Stop pressed while the dialog is open, else the dialog's Cancel
  };
  for (const TCase &c : {TCase{"cancel", false}, TCase{"stop", true}}) {
    SCOPED_TRACE(c.Name);
    StartOnPortalScreen();
    std::string backend;
    if (c.Stop) {
      EXPECT_TRUE(Serving(std::async(std::launch::async, [&] { return dialog.Shown(DialogMilliseconds); })));
      backend = session->PortalBackend();
      // An open stopped before it began to play tells no state: the next Start shows it ended.
      window->btnStopClick();
    } else {
      test::TDialogAnswer answer =
          Serving(std::async(std::launch::async, [&] { return dialog.Answer(false, DialogMilliseconds); }));
      EXPECT_TRUE(answer) << answer.Text;
      EXPECT_TRUE(WaitUntil([&] { return MemoHas(CancelledText); }))
          << window->mmoLog->toPlainText().toStdString();
      EXPECT_TRUE(window->Panel1->Caption().contains(CancelledText))
          << window->Panel1->Caption().toStdString();
    }
    EXPECT_EQ(pictures, 0);
    EXPECT_TRUE(StoredToken().isEmpty());

    // The portal's GNOME backend of this Debian ends when a session closes under its dialog;
    // the bus starts it again for the next client.
    ASSERT_TRUE(session->WaitForPortal(20000, backend)) << session->Error();
    StartOnPortalScreen();
    test::TDialogAnswer answer =
        Serving(std::async(std::launch::async, [&] { return dialog.Answer(true, DialogMilliseconds); }));
    EXPECT_TRUE(answer) << answer.Text;
    EXPECT_TRUE(Flowing()) << window->mmoLog->toPlainText().toStdString();
    StopAndWait();
    // The next case starts from a viewer that was never shared.
    OpenViewerSettings()->remove(SettingKey::ScreenCastToken);
    SetScreenCastRestoreToken("");
    pictures = 0;
  }
}

} // namespace
} // namespace ziv
