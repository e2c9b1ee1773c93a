// Lumacap: pick a camera or screen and a microphone or sound source, press Start, and see and
// hear them live, with the log and a description of the input beside the picture.
#include <QApplication>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/LumacapFrm.h"
#include "app/ViewerSetup.h"
#include "capture/CaptureInput.h"
#include "options/FFmpegOpt.h"

int main(int argc, char **argv) {
  // A write into an X connection the server has dropped must end in Qt's message and an exit
  // status, not in a signal.
  std::signal(SIGPIPE, SIG_IGN);
  // The player draws into the panel's X11 window.
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  QApplication app(argc, argv);
  // Qt adopts the user's locale; the media libraries must keep reading "0.5" as a number.
  std::setlocale(LC_NUMERIC, "C");

  ziv::TViewerOptions options = ziv::ParseViewerOptions(app.arguments());
  if (!options.Error.isEmpty()) {
    std::fprintf(stderr, "lumacap: %s\n%s", qPrintable(options.Error),
                 qPrintable(ziv::ViewerUsage()));
    return 2;
  }
  ziv::InstallViewerHooks(app);
  ziv::RegisterOwnInputFormat(ziv::CaptureInputFormat());
  int result;
  {
    ziv::TfrmLumacap window(options);
    window.show();
    result = app.exec();
  }
  ziv::RemoveViewerHooks();
  return result;
}
