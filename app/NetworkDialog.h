#pragma once
// The address of a network source to play (rtsp://, udp://, srt://, http://, ...): typed, or
// picked from the addresses played last, newest first.
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QString>
#include <QStringList>

namespace ziv {

class TNetworkDialog : public QDialog {
  Q_OBJECT
public:
  TNetworkDialog(const QStringList &recent, QWidget *parent);
  // The address as typed, without blanks around it.
  QString Address() const;

  QComboBox *cboAddress;
  QDialogButtonBox *Buttons;

private:
  void AddressEdited(const QString &text);
};

} // namespace ziv
