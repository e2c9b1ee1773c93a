#include "log/FFLog.h"

namespace ziv {

void TFFLogger::InstallLogCallback() {}

TFFLogger *GetLogger() {
  static TFFLogger logger;
  return &logger;
}

} // namespace ziv
