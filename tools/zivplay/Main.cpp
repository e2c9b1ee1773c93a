// zivplay: plays a file, a network address or a device with the player component, in its own
// window or in an X11 window given by id, and prints the media libraries' log on stderr.
// Keys and the mouse in its window control the playback (KeyBindings).
#include <csignal>
#include <cstdio>
#include <string>

#include "Outcome.h"
#include "Run.h"
#include "Switches.h"
#include "binding/MyUtils.h"
#include "log/FFLog.h"

int main(int argc, char **argv) {
  ziv::TSettings settings;
  if (!ziv::ParseSwitches(argc, argv, settings)) {
    std::fputs(ziv::UsageLine, stderr);
    std::fputs("Try 'zivplay --help' for more information.\n", stderr);
    return 2;
  }
  auto interrupt = [](int signal) {
    ziv::Interrupted = signal;
    ziv::AppTerminating = true;
  };
  std::signal(SIGINT, interrupt);
  std::signal(SIGTERM, interrupt);
  ziv::SetMainThreadWakeHook([] { ziv::WakeUp().Ring(); });
  ziv::TOutcome outcome;
  {
    ziv::TFFLogger logger;
    ziv::TLastError lastError;
    logger.SetLogLevel(settings.Level);
    logger.SetOnLog([&lastError](const ziv::TFFBaseComponent *, int, ziv::TLogLevel level,
                                 const std::string &line) {
      std::fprintf(stderr, "%s\n", line.c_str());
      lastError.Saw(level, line);
    });
    // A log file's own failure is told by its error line and by the run's last line.
    ziv::SetLogNoticeHook([](const std::string &text) {
      if (text != ziv::GetLogger()->LogFileError()) std::fprintf(stderr, "zivplay: %s\n", text.c_str());
    });
    if (!settings.LogFile.empty()) {
      logger.SetLogFile(settings.LogFile);
      logger.SetLogToFile(true);
    }
    // A log file that cannot even be opened fails the run before anything else.
    if (!logger.OpenLogFile())
      outcome = ziv::Failed(1, ziv::LogFileFailure());
    else
      outcome = settings.ListDevices ? ziv::ListDevices(settings)
                : settings.Info      ? ziv::Describe(settings, lastError)
                                     : ziv::Play(settings, lastError);
    // The process's end drops what is still queued: every line logged so far goes out first,
    // so that the line saying how the run ended comes last.
    logger.Flush();
    // Lines the file did not take are a failure of the run, also when it played.
    if (outcome.Status == 0)
      if (std::string why = ziv::LogFileFailure(); !why.empty()) outcome = ziv::Failed(1, why);
    // A signal ends the run whatever else failed on the way out (a log file given up on at
    // the program's end among them).
    if (ziv::Interrupted) outcome = ziv::Interruption();
    logger.SetOnLog(nullptr);
    ziv::SetLogNoticeHook(nullptr);
  }
  if (outcome.Status != 0) std::fprintf(stderr, "zivplay: %s\n", outcome.Why.c_str());
  ziv::ShutdownLogging();
  return outcome.Status;
}
