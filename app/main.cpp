// Lumacap: pick a camera or screen and a microphone or sound source, press Start, and see and
// hear them live, with the log and a description of the input beside the picture.
#include <QApplication>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/DisplayChoice.h"
#include "app/LumacapFrm.h"
#include "app/ViewerSetup.h"
#include "capture/CaptureInput.h"
#include "options/FFmpegOpt.h"

#include "ProgramInfo.h"

namespace {

const char *const Help =
    "Usage: lumacap [OPTION]... [ADDRESS]\n"
    "Pick a camera or screen and a microphone or sound source, press Start, and see and\n"
    "hear them live, with the log and a description of the input beside the picture.\n"
    "With an ADDRESS (rtsp://, udp://, srt://, http://, ...), play that network source.\n"
    "\n"
    "  --test-sources        add the virtual devices \"Test Pattern\" and \"Test Tone\"\n"
    "  --video NAME          select the video device of this name or identity\n"
    "  --audio NAME          select the audio device of this name or identity\n"
    "  --start               press Start once the window is up\n"
    "  --snapshot FILE.png   save a PNG of the window after the first picture\n"
    "  --quit-after SECONDS  close the window after this many seconds\n"
    "  --log-file FILE       append the log to FILE\n"
    "  --stats               print the figures of the pictures shown at the end (JSON)\n"
    "  -h, --help            display this help and exit\n"
    "      --version         output version information and exit\n"
    "\n"
    "Environment: LUMACAP_TEST_SOURCES=1 acts as --test-sources; LUMACAP_HIDE_DEVICES=1\n"
    "hides the machine's own devices.\n"
    "\n"
    "Home page and bug reports: <" LUMACAP_HOME_PAGE ">\n";

const char *const Version = "lumacap (Lumacap) " LUMACAP_VERSION "\n"
                            LUMACAP_COPYRIGHT ".\n"
                            "License: " LUMACAP_LICENSE_TEXT ".\n";

// The text that --help or --version asks for, or none. Looked for before Qt starts, so that
// both work without a display; the values of the switches that take one are skipped (a
// device may be called anything).
const char *InformationText(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) return Help;
    if (!std::strcmp(a, "--version")) return Version;
    for (const char *withValue : {"--video", "--audio", "--snapshot", "--quit-after", "--log-file"})
      if (!std::strcmp(a, withValue)) ++i;
  }
  return nullptr;
}

} // namespace

int main(int argc, char **argv) {
  if (const char *text = InformationText(argc, argv)) {
    std::fputs(text, stdout);
    // A failed write (a full disk) is no success.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    std::fputs("lumacap: write error\n", stderr);
    return 1;
  }
  // A write into an X connection the server has dropped must end in Qt's message and an exit
  // status, not in a signal.
  std::signal(SIGPIPE, SIG_IGN);
  // X11 where it is there (the player's SDL output draws into the panel's window), else the
  // Wayland compositor; the user's own choice stays. Qt itself would abort without either.
  ziv::TDisplayChoice display = ziv::ChooseDisplay();
  if (!display.Failure.empty()) {
    std::fprintf(stderr, "lumacap: %s\n", display.Failure.c_str());
    return 1;
  }
  if (!display.Platform.empty()) ::setenv("QT_QPA_PLATFORM", display.Platform.c_str(), 1);
  QApplication app(argc, argv);
  // Qt adopts the user's locale; the media libraries must keep reading "0.5" as a number.
  std::setlocale(LC_NUMERIC, "C");

  ziv::TViewerOptions options = ziv::ParseViewerOptions(app.arguments());
  if (!options.Error.isEmpty()) {
    std::fprintf(stderr, "lumacap: %s\n%sTry 'lumacap --help' for more information.\n",
                 qPrintable(options.Error), qPrintable(ziv::ViewerUsage()));
    return 2;
  }
  ziv::InstallViewerHooks(app);
  ziv::RegisterOwnInputFormat(ziv::CaptureInputFormat());
  int result;
  {
    ziv::TfrmLumacap window(options);
    window.show();
    result = app.exec();
    if (options.Stats) std::printf("%s\n", ziv::ViewerStatsLine(window.ZIVadaru->Video.Stats.Snapshot()).c_str());
  }
  ziv::RemoveViewerHooks();
  return result;
}
