#include "app/ViewerSettings.h"

namespace ziv {

std::unique_ptr<QSettings> OpenViewerSettings() {
  // Named here rather than through the application's names, so that the tests' program and
  // the viewer share them.
  return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, "Ovelta", "Lumacap");
}

} // namespace ziv
