/*
 * Reads the viewer's command line into options, formats its closing figures as JSON, and ties the
 * library's callbacks and the process's signals to Qt's event loop. Calls handed over by worker
 * threads and log notices are queued onto the application object, so they run in the main thread
 * once its loop turns. A signal takes a longer way: the handler writes a byte into a pipe, and a
 * notifier on the other end closes the windows and quits. The hooks hold a reference to the
 * application, so they must be removed while it still exists.
 */
#include "app/ViewerSetup.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "binding/MyUtils.h"
#include "log/FFLog.h"

namespace ziv {

namespace {

const char *const OneAddressText = "one address only (\"%1\" and \"%2\")";

int SignalPipe[2] = {-1, -1};
// Built on the first call rather than at program start; the setter assigns through the returned
// reference.
QString &TitleText() {
  static QString title;
  return title;
}

// Runs in signal context, where Qt must not be called: it only sets the flag and writes one byte.
void OnSignal(int) {
  AppTerminating = true;
  char c = 1;
  (void)!::write(SignalPipe[1], &c, 1);
}

} // namespace

void SetApplicationTitle(const QString &title) { TitleText() = title; }

QString ApplicationTitle() { return TitleText(); }

TViewerOptions ParseViewerOptions(const QStringList &arguments) {
  TViewerOptions o;
  for (int i = 1; i < arguments.size(); ++i) {
    const QString &a = arguments[i];
    auto value = [&](QString &into) {
      if (i + 1 >= arguments.size()) {
        o.Error = a + " needs a value";
        return;
      }
      // Advances the loop's own index, so the value is not read as a switch: "--video --start"
      // selects a device named "--start".
      into = arguments[++i];
    };
    if (a == "--test-sources") o.TestSources = true;
    else if (a == "--start") o.Start = true;
    else if (a == "--stats") o.Stats = true;
    else if (a == "--video") value(o.Video);
    else if (a == "--audio") value(o.Audio);
    else if (a == "--snapshot") value(o.Snapshot);
    else if (a == "--log-file") value(o.LogFile);
    else if (a == "--quit-after") {
      QString seconds;
      value(seconds);
      bool ok = false;
      o.QuitAfter = seconds.toDouble(&ok);
      if (!ok || o.QuitAfter <= 0) o.Error = "--quit-after needs a number of seconds above 0";
    } else if (a.startsWith('-')) {
      o.Error = "unknown switch " + a;
    } else if (o.Address.isEmpty()) {
      o.Address = a;
    } else {
      // Both texts go in with one call, so a "%2" inside the first address is not taken for a
      // place marker.
      o.Error = QString(OneAddressText).arg(o.Address, a);
    }
    if (!o.Error.isEmpty()) break;
  }
  return o;
}

QString ViewerUsage() {
  return "usage: lumacap [--test-sources] [--video NAME] [--audio NAME] [--start]\n"
         "               [--snapshot FILE.png] [--quit-after SECONDS] [--log-file FILE] [--stats]\n"
         "               [ADDRESS]\n";
}

std::string ViewerStatsLine(const TPlayerStatsSnapshot &f) {
  auto ms = [](int64_t microseconds, bool known) {
    // 12345 microseconds print as 12.3; an unknown figure prints as null, which keeps the line
    // valid JSON.
    return known ? StrPrintf("%.1f", microseconds / 1000.0) : std::string("null");
  };
  // The viewer's inputs are capture devices, stamped with the wall clock, and live network
  // sources, timed by their arrival: the latency is presented minus captured or arrived.
  bool latency = f.LatencySamples > 0;
  return StrPrintf("{\"frames_shown\": %lld, \"frames_dropped_early\": %lld, "
                   "\"frames_dropped_late\": %lld, \"open_to_first_picture_ms\": %s, "
                   "\"latency_ms_median\": %s, \"latency_ms_p95\": %s}",
                   static_cast<long long>(f.FramesShown), static_cast<long long>(f.FramesDroppedEarly),
                   static_cast<long long>(f.FramesDroppedLate),
                   ms(f.OpenToFirstPicture, f.OpenToFirstPicture >= 0).c_str(),
                   ms(f.LatencyMedian, latency).c_str(), ms(f.LatencyP95, latency).c_str());
}

void InstallViewerHooks(QApplication &app) {
  // Worker threads hand calls to the main thread; the event loop runs them promptly.
  SetMainThreadWakeHook([&app] {
    QMetaObject::invokeMethod(&app, [] { CheckSynchronize(); }, Qt::QueuedConnection);
  });
  // Waits on the main thread keep the window alive, but never run a click again inside them.
  SetProcessMessagesHook([] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); });
  SetLogNoticeHook([&app](const std::string &text) {
    QString message = QString::fromStdString(text);
    QMetaObject::invokeMethod(
        &app, [message] { QMessageBox::information(nullptr, ApplicationTitle(), message); },
        Qt::QueuedConnection);
  });

  // Non-blocking at both ends: the handler cannot hang on a full pipe, and the read loop below
  // ends once the pipe is empty.
  if (::pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    auto *notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
      char c;
      // Several signals may have left several bytes; any left unread would wake the notifier
      // again.
      while (::read(SignalPipe[0], &c, 1) > 0) {
      }
      QApplication::closeAllWindows();
      QApplication::quit();
    });
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
  }
  QObject::connect(&app, &QApplication::aboutToQuit, [] { AppTerminating = true; });
}

void RemoveViewerHooks() {
  ShutdownLogging();
  SetMainThreadWakeHook(nullptr);
  SetProcessMessagesHook(nullptr);
  SetLogNoticeHook(nullptr);
}

} // namespace ziv
