#pragma once
// Logging: the logger component, through which components write messages and applications
// receive every log line (the media libraries' and the components') on their main thread and
// in a log file.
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

  bool TriggerEventInMainThread = true;
  void SetOnLog(TLogEvent handler);

  bool AutoCreated() const { return autoCreated_; }
  bool Disabled() const { return disabled_; }

  // Safe from any thread; never waits for delivery.
  void Log(const TFFBaseComponent *Sender, TLogLevel Level, const std::string &Msg);
  void LogFmt(const TFFBaseComponent *Sender, TLogLevel Level, const char *Fmt, ...)
      __attribute__((format(printf, 4, 5)));

  // Connects the media library's logging; called by the loader after avutil is bound.
  void InstallLogCallback();
  void ApplyLogFlags();
  void ApplyLogLevel();

private:
  friend TFFLogger *GetLogger();
  void UpdateDisabled();
  bool autoCreated_ = false;
  bool disabled_ = true;
  TLogEvent onLog_;
};

// The process-wide logger; creates an automatic one when the application made none.
TFFLogger *GetLogger();

} // namespace ziv
