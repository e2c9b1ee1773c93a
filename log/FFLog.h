#pragma once
// Logging: the logger component, through which components write messages and applications
// receive every log line (the media libraries' and the components') on their main thread and
// in a log file. The parts behind it: LogMessage (the record and its prefix), LogCallback (the
// media library's log callback), LogQueue (the rings), LogThread and LogDelivery (the delivery
// thread), LogFormat (the line), LogFile (the file).
//
// Locks, always taken in this order: ConfigLock (logger settings and Log); then LoggerLock
// (the logger reference and OnLog); then FileLock. CallbackLock (folding and handing on
// library lines) and ConfigLock are each taken before a queue's own lock, which is innermost.
// None is held while OnLog runs or while waiting for the main thread.
#include <atomic>
#include <functional>
#include <string>

#include "binding/FFBaseComponent.h"

namespace ziv {

enum TLogLevel { llQuiet, llPanic, llFatal, llError, llWarning, llInfo, llVerbose, llDebug, llTrace };

// Library level / 8 + 1, clamped to llQuiet..llTrace; and back as (ordinal - 1) * 8.
TLogLevel MapLibraryLevel(int libraryLevel);
int LibraryLevelOf(TLogLevel level);

// Sender: the component for its own messages, the logger itself for library messages.
using TLogEvent = std::function<void(const TFFBaseComponent *Sender, int AThreadID,
                                     TLogLevel ALogLevel, const std::string &ALogMsg)>;

class TFFLogger : public TFFBaseComponent {
public:
  // A second logger made by the application raises EAssertionFailed
  // ("Allow creating only one instance of TFFLogger."); an automatic one is replaced.
  explicit TFFLogger(TFFBaseComponent *owner = nullptr);
  ~TFFLogger() override;
  const char *ClassName() const override { return "TFFLogger"; }

  // Settings are process-wide: they outlive the instance.
  bool Active() const;
  void SetActive(bool value);
  TLogLevel LogLevel() const;
  void SetLogLevel(TLogLevel level);
  std::string LogFile() const;
  void SetLogFile(const std::string &name);
  bool LogToFile() const;
  void SetLogToFile(bool value);
  // Opens the log file now rather than at its first line, so that a host learns before anything
  // is logged whether the file it named can be opened. False when it cannot: the failure is
  // then handled as one at a line's delivery (file logging off, LogFileError, an error line)
  // but without the notice, since the caller is told.
  bool OpenLogFile();
  // Why the log file could not be opened or written (as the notice said); empty while it works
  // and after LogFile or LogToFile changed.
  std::string LogFileError() const;

  // Read by the delivery thread: set it before messages flow.
  bool TriggerEventInMainThread = true;
  // Once it returns, the previous handler is not running on another thread and will not be
  // called again (on the main thread it serves main-thread calls while it waits).
  void SetOnLog(TLogEvent handler);

  bool AutoCreated() const { return autoCreated_; }
  bool Disabled() const { return disabled_; }

  // Safe from any thread; never waits for delivery.
  void Log(const TFFBaseComponent *Sender, TLogLevel Level, const std::string &Msg);
  void LogFmt(const TFFBaseComponent *Sender, TLogLevel Level, const char *Fmt, ...)
      __attribute__((format(printf, 4, 5)));

  // Delivers every message logged so far, with the repeats a folded line still holds back,
  // to the log file and OnLog, and returns once they are out (an application calls it before
  // it ends, since shutdown drops what is queued). Lines still waiting for their line feed
  // stay open. On the main thread it serves main-thread calls while it waits, so deliveries
  // that wait for the main thread go on. False when timeoutMs passed first, when logging has
  // shut down, and when called from inside OnLog (that delivery cannot end before it).
  bool Flush(int timeoutMs = DefaultFlushWaitMs);
  static constexpr int DefaultFlushWaitMs = 10000;

  // Connects the media library's logging; called by the loader after avutil is bound.
  void InstallLogCallback();
  void ApplyLogFlags();
  void ApplyLogLevel();

private:
  friend struct TLoggerAccess;
  friend TFFLogger *GetLogger();
  // Only GetLogger can make the key: the automatic logger is registered by its maker.
  struct TAutoKey {
    explicit TAutoKey() = default;
  };

public:
  explicit TFFLogger(TAutoKey);

private:
  void UpdateDisabled();
  bool autoCreated_ = false;
  std::atomic<bool> disabled_{true}; // read at the door of Log and LogCallback without a lock
  TLogEvent onLog_;                  // guarded by LoggerLock
};

// The process-wide logger; creates an automatic one when the application made none.
TFFLogger *GetLogger();

// The "Information" notice of the logging unit (a log file that cannot be written, an error
// while delivering): the hook receives the text, on the thread where it happened (normally
// the delivery thread). Without a hook the text goes to standard error.
void SetLogNoticeHook(std::function<void(const std::string &)> hook);

// Stops the delivery thread (queued messages are dropped; TFFLogger::Flush delivers them
// first), destroys an automatic logger, empties the queues and closes the log file; later
// messages are dropped. Runs by itself at process exit; an application may call it earlier,
// while its main thread still serves main-thread calls. Safe to call more than once.
void ShutdownLogging();

} // namespace ziv
