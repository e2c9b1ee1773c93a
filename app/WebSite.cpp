#include "app/WebSite.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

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

void OpenWebSite(QObject *owner, const QString &target,
                 const std::function<void(const QString &)> &failed) {
  QString text = QString(NoBrowserText).arg(target);
  // Qt's openUrl starts xdg-open detached and reports success as soon as it started, so a
  // desktop without any browser looked like a click that did nothing. Watching the opener's
  // exit status tells the user instead.
  QString opener = QStandardPaths::findExecutable("xdg-open");
  if (opener.isEmpty()) {
    if (!QDesktopServices::openUrl(QUrl(target))) failed(text);
    return;
  }
  auto *process = new QProcess(owner); // owned by `owner`, deleted once it has ended
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  QObject::connect(process, &QProcess::errorOccurred, owner, [process, failed, text](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    failed(text);
    process->deleteLater();
  });
  QObject::connect(process, &QProcess::finished, owner,
                   [process, failed, text](int exitCode, QProcess::ExitStatus status) {
                     if (status != QProcess::NormalExit || exitCode != 0) failed(text);
                     process->deleteLater();
                   });
  process->start(opener, {target});
}

} // namespace ziv
