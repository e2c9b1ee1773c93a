#include "app/ViewerSettings.h"

#include "capture/ScreenCastPortal.h"

namespace ziv {

std::unique_ptr<QSettings> OpenViewerSettings() {
  // Named here rather than through the application's names, so that the tests' program and
  // the viewer share them.
  return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, "Ovelta", "Lumacap");
}

} // namespace ziv

namespace ziv {

void KeepScreenCastToken(QSettings &settings) {
  QString token = QString::fromStdString(ScreenCastRestoreToken());
  // A token is only ever replaced by the next; an empty one means no screen cast happened.
  if (!token.isEmpty() && settings.value(SettingKey::ScreenCastToken).toString() != token)
    settings.setValue(SettingKey::ScreenCastToken, token);
}

} // namespace ziv
