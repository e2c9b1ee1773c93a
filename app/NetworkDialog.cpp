#include "app/NetworkDialog.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace ziv {

namespace {
constexpr const char *DialogTitle = "Open Network Stream";
constexpr const char *AddressLabel = "Address:";
constexpr const char *PlayButton = "Play";
constexpr const char *AddressHint = "rtsp://camera.local/stream, udp://@:1234, srt://host:port";
// Room for an RTSP address with a user, a host and a path.
constexpr int AddressWidth = 420;
} // namespace

TNetworkDialog::TNetworkDialog(const QStringList &recent, QWidget *parent) : QDialog(parent) {
  setWindowTitle(DialogTitle);
  auto *form = new QFormLayout(this);
  cboAddress = new QComboBox(this);
  cboAddress->setEditable(true);
  // The list is the remembered one; what is typed here goes into it only once it plays.
  cboAddress->setInsertPolicy(QComboBox::NoInsert);
  cboAddress->setMinimumWidth(AddressWidth);
  cboAddress->addItems(recent);
  cboAddress->lineEdit()->setPlaceholderText(AddressHint);
  // The newest one is offered, selected, so that typing replaces it.
  cboAddress->setCurrentIndex(recent.isEmpty() ? -1 : 0);
  cboAddress->lineEdit()->selectAll();
  form->addRow(new QLabel(AddressLabel, this), cboAddress);
  Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  Buttons->button(QDialogButtonBox::Ok)->setText(PlayButton);
  connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  form->addRow(Buttons);
  connect(cboAddress, &QComboBox::editTextChanged, this, &TNetworkDialog::AddressEdited);
  AddressEdited(cboAddress->currentText());
}

QString TNetworkDialog::Address() const { return cboAddress->currentText().trimmed(); }

void TNetworkDialog::AddressEdited(const QString &text) {
  // Nothing to play without an address.
  Buttons->button(QDialogButtonBox::Ok)->setEnabled(!text.trimmed().isEmpty());
}

} // namespace ziv
