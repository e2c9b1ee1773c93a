#pragma once
// The log file: one line per message, appended across runs, written by the delivery thread
// only. While a plain file is open the process holds an exclusive advisory lock (flock) on it,
// so a second writer is refused; readers are not hindered. A pipe with a reader (a FIFO,
// /dev/stderr on a pipe) and a character device (/dev/null, a terminal) may be named too;
// nothing the user names may hold the program: the open never waits for a reader, and a write
// that nothing takes gives up.
#include <string>

namespace ziv {

// Storage of the logger's LogFile and LogToFile properties. Changing either closes the file
// and forgets its last failure; the next line opens it again. Guarded by FileLock, taken after
// ConfigLock and LoggerLock. No thread holds FileLock while the file is opened or written.
std::string LogFileName();
bool SetLogFileName(const std::string &name); // true when it changed
bool LogToFileEnabled();
bool SetLogToFileEnabled(bool value); // true when it changed
// File logging is on and names a file.
bool FileLoggingWanted();

// Appends line and a line feed when file logging is wanted, opening the file at its first
// line. On failure file logging is switched off (the stored flag only) and false is returned
// with the reason in error, which LogFileError keeps.
bool AppendToLogFile(const std::string &line, std::string &error);
// Opens the file now instead of at its first line, when file logging is wanted and the file
// is not open yet. Fails as a line would (file logging off, the reason kept); true also while
// the delivery thread is opening or writing it, whose outcome LogFileError tells.
bool OpenLogFileNow(std::string &error);
// Why the file could not be opened or written; empty while it works and after a change of the
// settings.
std::string LogFileError();
void CloseLogFile();
// At shutdown: closes the file and forgets its name.
void ResetLogFile();

} // namespace ziv
