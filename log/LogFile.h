#pragma once
// The log file: one line per message, appended across runs, written by the delivery thread
// only. While it is open the process holds an exclusive advisory lock (flock) on it, so a
// second writer is refused; readers are not hindered.
#include <string>

namespace ziv {

// Storage of the logger's LogFile and LogToFile properties. Changing either closes the file;
// the next line opens it again. Guarded by FileLock, taken after ConfigLock and LoggerLock.
std::string LogFileName();
bool SetLogFileName(const std::string &name); // true when it changed
bool LogToFileEnabled();
bool SetLogToFileEnabled(bool value); // true when it changed
// File logging is on and names a file.
bool FileLoggingWanted();

// Appends line and a line feed when file logging is wanted, opening the file at its first
// line. On failure file logging is switched off (the stored flag only) and false is returned
// with the reason in error.
bool AppendToLogFile(const std::string &line, std::string &error);
void CloseLogFile();
// At shutdown: closes the file and forgets its name.
void ResetLogFile();

} // namespace ziv
