#include "app/WebSite.h"

#include <QFileInfo>
#include <QLocale>

namespace ziv {

QString ProductWebAddress() {
  return QLocale::system().language() == QLocale::Chinese ? QStringLiteral(LUMACAP_WEB_ADDRESS_CN)
                                                          : QStringLiteral(LUMACAP_WEB_ADDRESS);
}

QString WebSiteTarget(const QString &webAddress, const QString &executablePath) {
  QString name = QFileInfo(executablePath).completeBaseName();
  name.remove('[').remove(']').replace(' ', '_');
  return (webAddress + "/?from=exe_" + name).toLower();
}

} // namespace ziv
