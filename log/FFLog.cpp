// The logger component: the process-wide settings, the one logger of the process, and the
// entry through which components write their messages.
#include "log/FFLog.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "binding/AVUtilStubs.h"
#include "binding/FFLoad.h"
#include "log/LogCallback.h"
#include "log/LogFile.h"
#include "log/LogQueue.h"
#include "log/LogSettings.h"
#include "log/LogThread.h"
#include "log/LoggerState.h"

namespace ziv {

inline constexpr const char *OneLoggerOnlyText = "Allow creating only one instance of TFFLogger.";
inline constexpr const char *LogAssertionText = "Assertion failure (FFLog)";
// How long process shutdown waits for the delivery thread before leaving it to the end.
inline constexpr int ShutdownWaitMs = 2000;
// A flush on the main thread serves main-thread calls this often: every line that waits for
// OnLog on the main thread waits for one step at most. Elsewhere it only waits for the
// delivery, which wakes it.
inline constexpr std::chrono::microseconds FlushServeStep{200};
inline constexpr std::chrono::milliseconds FlushWaitStep{10};

namespace {

struct TLoggerState {
  // Serialises the property writers and Log.
  std::mutex ConfigLock;
  // Guards Logger, AutoLogger, Retired, every logger's OnLog and the running-OnLog state.
  std::mutex LoggerLock;
  std::condition_variable FiringDone;
  TFFLogger *Logger = nullptr;
  // Logger and its Disabled as one value for the library callback's door, read without the
  // lock: 0 no logger, 1 takes messages, 2 drops them.
  std::atomic<int> Door{0};
  std::unique_ptr<TFFLogger> AutoLogger;
  // Automatic loggers replaced by the application's: another thread may have fetched one a
  // moment ago, so they are kept until shutdown.
  std::vector<std::unique_ptr<TFFLogger>> Retired;
  bool Firing = false;
  uint32_t FiringThread = 0;
};

// Lives to the very end of the process: library threads may log while the process exits.
TLoggerState &State() {
  static TLoggerState *state = new TLoggerState;
  return *state;
}

std::string FormatText(const char *format, va_list args) {
  if (!format) return {};
  char small[1024];
  va_list attempt;
  va_copy(attempt, args);
  int n = std::vsnprintf(small, sizeof small, format, attempt);
  va_end(attempt);
  if (n < 0) return {};
  if (size_t(n) < sizeof small) return std::string(small, size_t(n));
  // A va_list can be consumed once only: the second attempt formats from its own copy.
  std::string text(size_t(n), '\0');
  va_copy(attempt, args);
  std::vsnprintf(text.data(), text.size() + 1, format, attempt);
  va_end(attempt);
  return text;
}

TLogLevel ClampLevel(TLogLevel level) {
  return TLogLevel(std::clamp(int(level), int(llQuiet), int(llTrace)));
}

// Shuts the logging unit down at process exit. The loader's libraries are unloaded after
// this (its unit starts up first), so library messages stop before they do.
struct TLogUnitFinalizer {
  ~TLogUnitFinalizer() { ShutdownLogging(); }
} LogUnitFinalizer;

} // namespace

// The parts of the logging unit that reach into the logger.
struct TLoggerAccess {
  // Caller holds LoggerLock.
  static void SetLogger(TLoggerState &st, TFFLogger *logger) {
    st.Logger = logger;
    st.Door = !logger ? 0 : logger->disabled_ ? 2 : 1;
  }
  static TFFLogger *EnsureLocked(TLoggerState &st) {
    if (!st.Logger) {
      if (st.AutoLogger) st.Retired.push_back(std::move(st.AutoLogger));
      st.AutoLogger = std::make_unique<TFFLogger>(TFFLogger::TAutoKey{});
      st.AutoLogger->autoCreated_ = true;
      SetLogger(st, st.AutoLogger.get());
    }
    return st.Logger;
  }
  static bool Disabled(TFFLogger *logger) { return logger->disabled_; }
  static const TLogEvent &OnLog(TFFLogger *logger) { return logger->onLog_; }
  static void Retire(TFFLogger *logger) {
    logger->onLog_ = nullptr;
    logger->disabled_ = true;
  }
};

TLogLevel MapLibraryLevel(int libraryLevel) {
  return TLogLevel(std::clamp(libraryLevel / 8 + 1, int(llQuiet), int(llTrace)));
}

int LibraryLevelOf(TLogLevel level) { return (int(level) - 1) * 8; }

TFFLogger::TFFLogger(TAutoKey) : TFFBaseComponent(nullptr) {
  // Made by GetLogger under LoggerLock, which registers it.
  UpdateDisabled();
}

TFFLogger::TFFLogger(TFFBaseComponent *owner) : TFFBaseComponent(owner) {
  TLoggerState &st = State();
  bool replaced = false;
  {
    std::lock_guard guard(st.LoggerLock);
    UpdateDisabled();
    if (st.Logger && st.Logger->autoCreated_) {
      TLoggerAccess::Retire(st.Logger);
      st.Retired.push_back(std::move(st.AutoLogger));
      TLoggerAccess::SetLogger(st, nullptr);
      replaced = true;
    }
    if (st.Logger) throw EAssertionFailed(OneLoggerOnlyText);
    TriggerEventInMainThread = true;
    TLoggerAccess::SetLogger(st, this);
  }
  // As the automatic logger's destruction would.
  if (replaced) CloseLogFile();
}

TFFLogger::~TFFLogger() {
  SetOnLog(nullptr);
  {
    std::lock_guard guard(State().LoggerLock);
    if (State().Logger == this) TLoggerAccess::SetLogger(State(), nullptr);
  }
  // Any logger's end closes the file; the next written line opens it again.
  CloseLogFile();
}

bool TFFLogger::Active() const { return LogActive; }

void TFFLogger::SetActive(bool value) {
  std::lock_guard config(State().ConfigLock);
  LogActive = value;
  std::lock_guard guard(State().LoggerLock);
  UpdateDisabled();
}

TLogLevel TFFLogger::LogLevel() const { return MapLibraryLevel(LogThreshold); }

void TFFLogger::SetLogLevel(TLogLevel level) {
  std::lock_guard config(State().ConfigLock);
  int threshold = LibraryLevelOf(ClampLevel(level));
  if (threshold == LogThreshold) return;
  LogThreshold = threshold;
  ApplyLogLevel();
}

std::string TFFLogger::LogFile() const { return LogFileName(); }

void TFFLogger::SetLogFile(const std::string &name) {
  std::lock_guard config(State().ConfigLock);
  if (!SetLogFileName(name)) return;
  std::lock_guard guard(State().LoggerLock);
  UpdateDisabled();
}

bool TFFLogger::LogToFile() const { return LogToFileEnabled(); }

void TFFLogger::SetLogToFile(bool value) {
  std::lock_guard config(State().ConfigLock);
  if (!SetLogToFileEnabled(value)) return;
  std::lock_guard guard(State().LoggerLock);
  UpdateDisabled();
}

bool TFFLogger::OpenLogFile() {
  std::string error;
  if (OpenLogFileNow(error)) return true;
  GetLogger()->Log(nullptr, llError, error);
  return false;
}

std::string TFFLogger::LogFileError() const { return ziv::LogFileError(); }

void TFFLogger::SetOnLog(TLogEvent handler) {
  TLoggerState &st = State();
  TLogEvent previous;
  {
    std::lock_guard config(st.ConfigLock);
    std::lock_guard guard(st.LoggerLock);
    previous = std::move(onLog_);
    onLog_ = std::move(handler);
    UpdateDisabled();
  }
  previous = nullptr;
  // A handler running on the delivery thread may still use what the caller is about to free.
  // Waiting on the main thread keeps serving main-thread calls, which that handler may need.
  std::unique_lock guard(st.LoggerLock);
  while (st.Firing && st.FiringThread != LogThreadId()) {
    if (IsMainThread()) {
      guard.unlock();
      CheckSynchronize();
      guard.lock();
    }
    st.FiringDone.wait_for(guard, std::chrono::milliseconds(2));
  }
}

// Caller holds LoggerLock.
void TFFLogger::UpdateDisabled() {
  disabled_ = !(LogActive && (onLog_ || FileLoggingWanted()));
  if (State().Logger == this) TLoggerAccess::SetLogger(State(), this);
}

void TFFLogger::Log(const TFFBaseComponent *Sender, TLogLevel Level, const std::string &Msg) {
  if (LogFinalized || disabled_ || LibraryLevelOf(Level) > LogThreshold) return;
  // A component's worker thread must never see an exception from here: out of memory drops
  // the message.
  try {
    std::lock_guard config(State().ConfigLock);
    TLogMessage record;
    InitLogMessage(record, 1, Sender, Level);
    StoreObjectText(record, Msg);
    MainLogQueue().Push(std::move(record), true);
  } catch (...) {
  }
}

void TFFLogger::LogFmt(const TFFBaseComponent *Sender, TLogLevel Level, const char *Fmt, ...) {
  if (LogFinalized || disabled_ || LibraryLevelOf(Level) > LogThreshold) return;
  va_list args;
  va_start(args, Fmt);
  std::string text;
  try {
    text = FormatText(Fmt, args);
  } catch (...) {
  }
  va_end(args);
  Log(Sender, Level, text);
}

bool TFFLogger::Flush(int timeoutMs) {
  TLoggerState &st = State();
  if (LogFinalized || TLogThread::IsCurrent()) return false;
  {
    std::lock_guard guard(st.LoggerLock);
    if (st.Firing && st.FiringThread == LogThreadId()) return false;
  }
  try {
    HandOnHeldRepeats();
  } catch (...) {
    // Out of memory for the copy: the repeats are reported with the next different line.
  }
  TLogQueue &queue = MainLogQueue();
  uint64_t mark = queue.PushedCount();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!queue.DeliveredThrough(mark)) {
    if (LogFinalized || TLogThread::Stopping() || std::chrono::steady_clock::now() > deadline)
      return false;
    // A thread that could not be started is tried again.
    EnsureLogThread();
    bool main = IsMainThread();
    if (main) CheckSynchronize();
    queue.WaitDelivered(mark, main ? FlushServeStep : std::chrono::microseconds(FlushWaitStep));
  }
  return true;
}

void TFFLogger::InstallLogCallback() {
  if (!av_log_set_callback || !av_log_set_level) throw EAssertionFailed(LogAssertionText);
  av_log_set_callback(LogCallback);
  ApplyLogFlags();
  ApplyLogLevel();
}

void TFFLogger::ApplyLogFlags() {
  if (av_log_set_flags) av_log_set_flags(LogFlags);
}

void TFFLogger::ApplyLogLevel() {
  if (av_log_set_level) av_log_set_level(LogThreshold);
}

TFFLogger *GetLogger() {
  TLoggerState &st = State();
  std::lock_guard guard(st.LoggerLock);
  return TLoggerAccess::EnsureLocked(st);
}

bool ProcessLoggerDisabled() {
  TLoggerState &st = State();
  int door = st.Door.load(std::memory_order_acquire);
  if (door != 0) return door == 2;
  std::lock_guard guard(st.LoggerLock);
  return TLoggerAccess::Disabled(TLoggerAccess::EnsureLocked(st));
}

bool LoggerWantsOnLog(bool &inMainThread) {
  TLoggerState &st = State();
  std::lock_guard guard(st.LoggerLock);
  if (!st.Logger || !TLoggerAccess::OnLog(st.Logger)) return false;
  inMainThread = st.Logger->TriggerEventInMainThread;
  return true;
}

void FireOnLog(const TLogMessage &message, const std::string &line) {
  TLoggerState &st = State();
  TLogEvent handler;
  const TFFBaseComponent *sender;
  {
    std::lock_guard guard(st.LoggerLock);
    if (TLogThread::Stopping() || !st.Logger || !TLoggerAccess::OnLog(st.Logger)) return;
    handler = TLoggerAccess::OnLog(st.Logger);
    sender = message.FromObject ? static_cast<const TFFBaseComponent *>(message.Context)
                                : st.Logger;
    st.Firing = true;
    st.FiringThread = LogThreadId();
  }
  struct TFiringEnd {
    TLoggerState &St;
    ~TFiringEnd() {
      {
        std::lock_guard guard(St.LoggerLock);
        St.Firing = false;
      }
      St.FiringDone.notify_all();
    }
  } end{st};
  handler(sender, int(message.ThreadID), TLogLevel(message.Level), line);
}

void ShutdownLogging() {
  if (LogFinalized.exchange(true)) return;
  bool ended = TLogThread::Stop(ShutdownWaitMs);
  std::vector<std::unique_ptr<TFFLogger>> ending;
  // A thread stuck in OnLog may still reach the loggers: then they stay.
  if (ended) {
    TLoggerState &st = State();
    std::lock_guard guard(st.LoggerLock);
    if (st.AutoLogger && st.Logger == st.AutoLogger.get()) TLoggerAccess::SetLogger(st, nullptr);
    if (st.AutoLogger) ending.push_back(std::move(st.AutoLogger));
    for (auto &retired : st.Retired) ending.push_back(std::move(retired));
    st.Retired.clear();
  }
  ending.clear();
  MainLogQueue().Clear();
  PendingLines().Clear();
  ClearLastLogMessage();
  ResetLogFile();
}

} // namespace ziv
