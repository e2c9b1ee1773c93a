#pragma once
// Process-wide logging settings that several parts of the logging unit read on any thread.
// They outlive any logger instance; the logger's property writers change them.
#include <atomic>

namespace ziv {

// The library's numeric level above which messages are dropped; llInfo by default.
inline std::atomic<int> LogThreshold{32};

// The library's log flags: fold repeated lines, print the level name in the line.
inline constexpr int LogFlagSkipRepeated = 1;
inline constexpr int LogFlagPrintLevel = 2;
inline std::atomic<int> LogFlags{LogFlagSkipRepeated | LogFlagPrintLevel};

// Storage of the logger's Active property.
inline std::atomic<bool> LogActive{true};

// Set once the logging unit has shut down at process exit: every later message is dropped.
inline std::atomic<bool> LogFinalized{false};

} // namespace ziv
