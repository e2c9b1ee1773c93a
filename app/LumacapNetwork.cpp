// Network sources in the viewer: the address asked for by "Open Network Stream..." or given on
// the command line plays in the panel as the devices do, and Start plays it again until a
// device is chosen.
#include "app/LumacapFrm.h"
#include "app/NetworkDialog.h"
#include "app/ViewerSettings.h"
#include "capture/ScreenCastPortal.h"

namespace ziv {

void TfrmLumacap::CreateNetworkActions() {
  actOpenNetwork = new QAction("Open Network Stream...", this);
  connect(actOpenNetwork, &QAction::triggered, this, &TfrmLumacap::ShowNetworkDialog);
  ConnectionMark = new TConnectionMark(Panel1);
  // A network source that drops is opened again inside its playback: the picture comes back
  // without a click, and Stop ends the waiting at once.
  ZIVadaru->Reconnect = true;
  // A device picked by the user is what Start plays from then on. (The signals are the user's
  // own: a list filled again by the device watch sends neither.)
  auto backToDevices = [this] { networkAddress_.clear(); };
  connect(cboVideoDevices, &QComboBox::activated, this, backToDevices);
  connect(cboAudioDevices, &QComboBox::activated, this, backToDevices);
  connect(chkVideo, &QCheckBox::clicked, this, backToDevices);
  connect(chkAudio, &QCheckBox::clicked, this, backToDevices);
}

void TfrmLumacap::ShowNetworkDialog() {
  TNetworkDialog dialog(RecentAddresses(*OpenViewerSettings()), this);
  if (dialog.exec() != QDialog::Accepted || dialog.Address().isEmpty()) return;
  PlayAddress(dialog.Address());
}

void TfrmLumacap::PlayAddress(const QString &address) {
  QString wanted = address.trimmed();
  if (wanted.isEmpty()) return;
  networkAddress_ = wanted;
  RememberAddress(*OpenViewerSettings(), wanted);
  btnStartClick();
}

void TfrmLumacap::StartNetworkStream() {
  // No device plays that could go away and stop it, or come back and start it again.
  usedEntries_.clear();
  lostEntries_.clear();
  usedTexts_.clear();
  TakeScreenCastFailure(); // an earlier Start's, not this one's
  ConnectionMark->hide();
  ZIVadaru->SetSyncType(2); // the external clock, which follows the pictures' arrival
  ZIVadaru->OpenInCallingThread = false;
  // The address names its protocol and the libraries find its format; the player's own
  // defaults for live sources apply, not the capture devices' option string.
  ZIVadaru->SetInputFormat("");
  AppendToMemo(QString(OpeningAddressText).arg(networkAddress_));
  OpenInPanel(networkAddress_);
}

} // namespace ziv
