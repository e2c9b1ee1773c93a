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

namespace ziv {

QStringList WithRecentAddress(const QStringList &recent, const QString &address) {
  QStringList list;
  QString first = address.trimmed();
  if (!first.isEmpty()) list << first;
  for (const QString &one : recent) {
    QString kept = one.trimmed();
    if (list.size() >= RecentAddressLimit) break;
    if (!kept.isEmpty() && !list.contains(kept)) list << kept;
  }
  return list;
}

QStringList RecentAddresses(QSettings &settings) {
  return WithRecentAddress(settings.value(SettingKey::RecentAddresses).toStringList(), {});
}

void RememberAddress(QSettings &settings, const QString &address) {
  settings.setValue(SettingKey::RecentAddresses, WithRecentAddress(RecentAddresses(settings), address));
}

} // namespace ziv
