#pragma once
// The logger component. (Grows into the full logging subsystem.)
namespace ziv {

class TFFLogger {
public:
  // Connects the media library's logging to the logger.
  void InstallLogCallback();
};

// The process-wide logger, created on first use when the application made none.
TFFLogger *GetLogger();

} // namespace ziv
