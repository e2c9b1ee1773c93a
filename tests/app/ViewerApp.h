#pragma once
// The one QApplication of the viewer's tests, on a real X server, set up as the program does.
#include <QApplication>
#include <clocale>
#include <cstdlib>

#include "app/ViewerSetup.h"
#include "tests/support/TestSupport.h"

namespace ziv::test {

inline QApplication &ViewerApp() {
  static int argc = 1;
  static char name[] = "test_app";
  static char *argv[] = {name, nullptr};
  static QApplication *app = [] {
    EnsureDisplay();
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    auto *a = new QApplication(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    InstallViewerHooks(*a); // the player's events come through Qt's loop
    return a;
  }();
  return *app;
}

} // namespace ziv::test
