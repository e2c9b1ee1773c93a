#pragma once
// The one QApplication of the viewer's tests, on a real X server, set up as the program does,
// and a fixture with the viewer's window on the test devices.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/LumacapFrm.h"
#include "app/ViewerSettings.h"
#include "app/ViewerSetup.h"
#include "capture/CaptureDevices.h"
#include "capture/CaptureInput.h"
#include "options/FFmpegOpt.h"
#include "tests/support/TestSupport.h"

namespace ziv::test {

// The folders the tests' user has (tests/app/UserFolders.cpp): XDG_CONFIG_HOME and the
// pictures and videos folders its user-dirs.dirs names.
std::string TestConfigDir();
std::string TestPicturesDir();
std::string TestVideosDir();

// The tests' QApplication: on X11, unless the program made one on another platform first
// (the Wayland tests').
inline QApplication &ViewerApp() {
  static int argc = 1;
  static char name[] = "test_app";
  static char *argv[] = {name, nullptr};
  static QApplication *app = []() -> QApplication * {
    if (auto *made = qobject_cast<QApplication *>(QCoreApplication::instance())) return made;
    EnsureOwnDisplay();
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    auto *a = new QApplication(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    InstallViewerHooks(*a); // the player's events come through Qt's loop
    return a;
  }();
  return *app;
}

// The viewer's window with the test devices offered, shown, on the tests' sound server; the
// player's states and pictures are recorded beside the window's own handling of them.
class TViewerWindowTest : public testing::Test {
protected:
  void SetUp() override {
    ViewerApp();
    EnsureSoundServer();
    static bool registered = [] {
      RegisterOwnInputFormat(CaptureInputFormat());
      return true;
    }();
    (void)registered;
    SetTestSourcesEnabled(true);
    // Each test starts from a viewer that remembers nothing.
    OpenViewerSettings()->clear();
    window = std::make_unique<TfrmLumacap>();
    window->show();
    TPlayStateEvent viewer = window->ZIVadaru->OnState.Get();
    window->ZIVadaru->OnState = [this, viewer](TFFBaseComponent *sender, TPlayState s) {
      states.push_back(s);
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
    OpenViewerSettings()->clear();
    SetTestSourcesEnabled(false);
  }

  // Serves the event loop until the condition holds or the time is up.
  bool WaitUntil(const std::function<bool()> &condition, int milliseconds = 10000) {
    QElapsedTimer t;
    t.start();
    while (!condition()) {
      if (t.elapsed() > milliseconds) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // Serves the event loop for a while.
  void Serve(int milliseconds) {
    WaitUntil([] { return false; }, milliseconds);
  }
  bool MemoHas(const QString &text) { return window->mmoLog->toPlainText().contains(text); }
  // Selects the entry, adding it when the list does not hold it.
  void Choose(QComboBox *list, const QString &entry) {
    int i = list->findText(entry);
    if (i < 0) {
      list->addItem(entry);
      i = list->count() - 1;
    }
    list->setCurrentIndex(i);
  }
  int Count(TPlayState s) { return int(std::count(states.begin(), states.end(), s)); }

  std::unique_ptr<TfrmLumacap> window;
  // Recorded on the main thread (events arrive there).
  std::vector<TPlayState> states;
  // Counted on the play thread.
  std::atomic<int> pictures{0};
};

} // namespace ziv::test
