#pragma once
// What the rest of the logging unit asks of the process-wide logger. The logger reference,
// every logger's OnLog and the state of a running OnLog call are guarded by one lock
// (LoggerLock); it is taken after ConfigLock and before FileLock, and never held while OnLog
// runs or while anything waits for the main thread.
#include <string>

#include "log/LogMessage.h"

namespace ziv {

// True when the process-wide logger (created automatically when there is none) drops
// everything. Without a lock once a logger exists.
bool ProcessLoggerDisabled();
// True when the process-wide logger has OnLog set; inMainThread receives its
// TriggerEventInMainThread.
bool LoggerWantsOnLog(bool &inMainThread);
// Calls the process-wide logger's OnLog with one delivered line on the calling thread, when
// the logger and its handler still exist and delivery has not been stopped.
void FireOnLog(const TLogMessage &message, const std::string &line);

} // namespace ziv
