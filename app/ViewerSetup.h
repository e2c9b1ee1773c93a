#pragma once
// What the viewer sets up around its window: its command-line switches, the hand-over of
// calls into Qt's event loop, the log notice box, and quitting on SIGINT/SIGTERM.
#include <QString>
#include <QStringList>
#include <string>

#include "player/video/PlayerStats.h"

class QApplication;

namespace ziv {

struct TViewerOptions {
  bool TestSources = false;
  bool Start = false;     // press Start once the window is up
  QString Video, Audio;   // entries to select (device names, without prefix)
  QString Snapshot;       // PNG of the window after the first picture
  double QuitAfter = 0;   // seconds; 0: run until closed
  QString LogFile;        // also write the log to this file
  bool Stats = false;     // one line of the pictures' figures on stdout at the end
  QString Address;        // a network address to play at once, instead of the devices
  QString Error;          // a switch that could not be read
};

TViewerOptions ParseViewerOptions(const QStringList &arguments);
// What --stats prints: one line of JSON, as zivplay's --stats has it.
std::string ViewerStatsLine(const TPlayerStatsSnapshot &figures);

// The application's title, the caption of its message boxes. Kept apart from Qt's application
// display name, which Qt would append to every window title.
void SetApplicationTitle(const QString &title);
QString ApplicationTitle();
QString ViewerUsage();

// Connects the component set's main-thread hand-over and message pumping to Qt, shows log
// notices in a message box, and closes the application on SIGINT/SIGTERM.
void InstallViewerHooks(QApplication &app);
// Undoes the hooks; call before the QApplication is destroyed.
void RemoveViewerHooks();

} // namespace ziv
