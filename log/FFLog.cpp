// Interim logger: delivers component messages straight to OnLog on the calling thread.
// Library messages, the delivery thread and the log file come with the logging subsystem.
#include "log/FFLog.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

#include "binding/AVUtilStubs.h"
#include "binding/FFLoad.h"

namespace ziv {

namespace {
std::mutex ConfigLock;
bool ActiveSetting = true;
int LogThreshold = 32;
std::string LogFileSetting;
bool LogToFileSetting = false;
TFFLogger *Logger = nullptr;
std::unique_ptr<TFFLogger> AutoLogger;
} // namespace

TLogLevel MapLibraryLevel(int libraryLevel) {
  return TLogLevel(std::clamp(libraryLevel / 8 + 1, 0, 8));
}

int LibraryLevelOf(TLogLevel level) { return (int(level) - 1) * 8; }

TFFLogger::TFFLogger(TFFBaseComponent *owner) : TFFBaseComponent(owner) {
  if (Logger && Logger->autoCreated_) AutoLogger.reset();
  if (Logger) throw EAssertionFailed("Allow creating only one instance of TFFLogger.");
  Logger = this;
  UpdateDisabled();
}

TFFLogger::~TFFLogger() {
  if (Logger == this) Logger = nullptr;
}

bool TFFLogger::Active() const { return ActiveSetting; }
void TFFLogger::SetActive(bool value) {
  std::lock_guard guard(ConfigLock);
  ActiveSetting = value;
  UpdateDisabled();
}
TLogLevel TFFLogger::LogLevel() const { return MapLibraryLevel(LogThreshold); }
void TFFLogger::SetLogLevel(TLogLevel level) {
  std::lock_guard guard(ConfigLock);
  if (LibraryLevelOf(level) == LogThreshold) return;
  LogThreshold = LibraryLevelOf(level);
  ApplyLogLevel();
}
std::string TFFLogger::LogFile() const { return LogFileSetting; }
void TFFLogger::SetLogFile(const std::string &name) {
  std::lock_guard guard(ConfigLock);
  LogFileSetting = name;
  UpdateDisabled();
}
bool TFFLogger::LogToFile() const { return LogToFileSetting; }
void TFFLogger::SetLogToFile(bool value) {
  std::lock_guard guard(ConfigLock);
  LogToFileSetting = value;
  UpdateDisabled();
}
void TFFLogger::SetOnLog(TLogEvent handler) {
  std::lock_guard guard(ConfigLock);
  onLog_ = std::move(handler);
  UpdateDisabled();
}

void TFFLogger::UpdateDisabled() {
  disabled_ = !(ActiveSetting && (onLog_ || (LogToFileSetting && !LogFileSetting.empty())));
}

void TFFLogger::Log(const TFFBaseComponent *Sender, TLogLevel Level, const std::string &Msg) {
  if (disabled_ || LibraryLevelOf(Level) > LogThreshold) return;
  TLogEvent handler;
  {
    std::lock_guard guard(ConfigLock);
    handler = onLog_;
  }
  if (handler) handler(Sender, int(CurrentThreadId()), Level, Msg);
}

void TFFLogger::LogFmt(const TFFBaseComponent *Sender, TLogLevel Level, const char *Fmt, ...) {
  char buf[4096];
  va_list args;
  va_start(args, Fmt);
  std::vsnprintf(buf, sizeof buf, Fmt, args);
  va_end(args);
  Log(Sender, Level, buf);
}

void TFFLogger::InstallLogCallback() {
  ApplyLogFlags();
  ApplyLogLevel();
}

void TFFLogger::ApplyLogFlags() {
  if (av_log_set_flags) av_log_set_flags(3);
}

void TFFLogger::ApplyLogLevel() {
  if (av_log_set_level) av_log_set_level(LogThreshold);
}

TFFLogger *GetLogger() {
  if (!Logger) {
    AutoLogger = std::make_unique<TFFLogger>();
    AutoLogger->autoCreated_ = true;
  }
  return Logger;
}

} // namespace ziv
