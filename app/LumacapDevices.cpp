// The device lists while the viewer runs: they follow the machine, a playback whose device
// went away stops and starts again when it is back, and a microphone that this machine's
// speakers would feed back into starts muted.
#include "app/LumacapDevices.h"

#include <QScreen>
#include <QSignalBlocker>

#include "app/LumacapFrm.h"
#include "app/ViewerSettings.h"
#include "app/WindowLayout.h"
#include "capture/ScreenCastPortal.h"

namespace ziv {

namespace {

struct TDeviceItem {
  QString Text, Entry, Named, Tip;
};

std::vector<TDeviceItem> Items(TCaptureCategory category, const std::vector<TCaptureDevice> &devices) {
  QString prefix = DevicePrefix(category);
  std::vector<TDeviceItem> items;
  for (const TCaptureDevice &d : devices) {
    QString id = QString::fromStdString(d.Id), label = QString::fromStdString(d.Label);
    // The tooltip gives the identity where the text does not say it already: two devices of
    // one name differ there, and it is what --video and --audio take.
    items.push_back({prefix + label, prefix + id, prefix + QString::fromStdString(d.Name),
                     id == label ? QString() : id});
  }
  return items;
}

bool Shows(const QComboBox *list, const std::vector<TDeviceItem> &items) {
  if (list->count() != int(items.size())) return false;
  for (int i = 0; i < list->count(); ++i)
    if (list->itemText(i) != items[size_t(i)].Text || EntryAt(list, i) != items[size_t(i)].Entry) return false;
  return true;
}

void SetItems(QComboBox *list, const std::vector<TDeviceItem> &items) {
  list->clear();
  for (const TDeviceItem &item : items) {
    list->addItem(item.Text, item.Entry);
    int i = list->count() - 1;
    list->setItemData(i, item.Named, DeviceRole::Named);
    if (!item.Tip.isEmpty()) list->setItemData(i, item.Tip, Qt::ToolTipRole);
  }
}

} // namespace

QString DevicePrefix(TCaptureCategory category) { return category == ccVideo ? "video=" : "audio="; }

void FillDeviceItems(QComboBox *list, TCaptureCategory category) {
  SetItems(list, Items(category, ListCaptureDevices(category)));
}

QString EntryAt(const QComboBox *list, int index) {
  if (index < 0 || index >= list->count()) return {};
  QVariant entry = list->itemData(index, DeviceRole::Entry);
  return entry.isValid() ? entry.toString() : list->itemText(index);
}

int FindEntry(const QComboBox *list, const QString &entry) {
  for (int role : {DeviceRole::Entry, DeviceRole::Named})
    if (int index = list->findData(entry, role); index >= 0) return index;
  return list->findText(entry);
}

void TfrmLumacap::RefreshDevices(TCaptureCategory category) {
  QComboBox *list = category == ccVideo ? cboVideoDevices : cboAudioDevices;
  QCheckBox *check = category == ccVideo ? chkVideo : chkAudio;
  std::vector<TDeviceItem> items = Items(category, ListCaptureDevices(category));
  QStringList entries;
  for (const TDeviceItem &item : items) entries << item.Entry;
  if (!Shows(list, items)) {
    // The choice follows its device, not its place or its label: both change when another
    // device of the same name comes or goes.
    QString current = CurrentEntry(list);
    QSignalBlocker quiet(list);
    SetItems(list, items);
    int index = list->findData(current, DeviceRole::Entry);
    list->setCurrentIndex(index >= 0 ? index : (items.empty() ? -1 : 0));
    bool had = check->isEnabled();
    check->setEnabled(!items.empty());
    // A list that had nothing and has devices again offers them as at start.
    if (items.empty() || !had) check->setChecked(!items.empty());
  }

  QString prefix = DevicePrefix(category);
  if (!usedEntries_.isEmpty() && lostEntries_.isEmpty()) {
    QStringList gone;
    for (const QString &entry : usedEntries_)
      if (entry.startsWith(prefix) && !entries.contains(entry)) gone << usedTexts_.value(entry, entry);
    if (!gone.isEmpty()) {
      lostEntries_ = usedEntries_;
      QString text = QString(DeviceLostText).arg(gone.join(", "));
      AppendToMemo(text);
      Panel1->SetCaption(text);
      ZIVadaru->StopRecording();
      ZIVadaru->Stop(false);
    }
    return;
  }
  if (lostEntries_.isEmpty()) return;
  for (const QString &entry : lostEntries_) {
    QComboBox *own = entry.startsWith(DevicePrefix(ccVideo)) ? cboVideoDevices : cboAudioDevices;
    if (own->findData(entry, DeviceRole::Entry) < 0 && own->findText(entry) < 0) return;
  }
  // All back: the same choice again, and the same Start.
  QStringList back;
  for (const QString &entry : QStringList(lostEntries_)) {
    bool video = entry.startsWith(DevicePrefix(ccVideo));
    QComboBox *own = video ? cboVideoDevices : cboAudioDevices;
    int index = own->findData(entry, DeviceRole::Entry);
    own->setCurrentIndex(index >= 0 ? index : own->findText(entry));
    (video ? chkVideo : chkAudio)->setChecked(true);
    back << own->currentText();
  }
  AppendToMemo(QString(DeviceBackText).arg(back.join(", ")));
  Panel1->SetCaption(PanelCaption);
  btnStartClick();
}

void TfrmLumacap::MuteAgainstFeedback(const QString &audioEntry, const QString &shown) {
  if (!actMuteMicrophones->isChecked() || ZIVadaru->Mute) return;
  std::string name = audioEntry.mid(audioEntry.indexOf('=') + 1).toStdString();
  TCaptureDevice device;
  if (!FindCaptureDevice(ccAudio, name, device)) return;
  // Without a sound server, an ALSA capture device is a sound card's input, heard on its
  // outputs. A sound server's source is asked for by its own name, which the device's URL is.
  bool risk = device.Format == "alsa" || (device.Format == "pulse" && DescribeSoundRoute(device.Url).FeedbackRisk());
  if (!risk) return;
  SetMuted(true);
  feedbackMuted_ = true;
  AppendToMemo(QString(FeedbackMutedText).arg(shown));
}

void TfrmLumacap::LoadSettings() {
  std::unique_ptr<QSettings> settings = OpenViewerSettings();
  // A device named on the command line wins over the one remembered.
  auto select = [&](QComboBox *list, QCheckBox *check, const char *key, const char *playKey,
                    const QString &fromSwitch) {
    TCaptureCategory category = list == cboVideoDevices ? ccVideo : ccAudio;
    const char *switchName = category == ccVideo ? "--video" : "--audio";
    // Earlier versions remembered the entry by the device's friendly name; it still finds the
    // first device of that name.
    if (fromSwitch.isEmpty()) {
      int index = FindEntry(list, settings->value(key).toString());
      if (index >= 0) list->setCurrentIndex(index);
    }
    if (!check->isEnabled()) return;
    bool play = settings->value(playKey, true).toBool();
    // A device named on the command line is one the user wants to see or hear.
    bool named = !fromSwitch.isEmpty() && FindEntry(list, DevicePrefix(category) + fromSwitch) >= 0;
    if (named && !play) AppendToMemo(QString(SwitchChecksText).arg(check->text(), switchName, fromSwitch));
    check->setChecked(play || named);
  };
  select(cboVideoDevices, chkVideo, SettingKey::VideoDevice, SettingKey::PlayVideo, options_.Video);
  select(cboAudioDevices, chkAudio, SettingKey::AudioDevice, SettingKey::PlayAudio, options_.Audio);
  int level = settings->value(SettingKey::LogLevel, int(llInfo)).toInt();
  if (level >= 0 && level < cboLogLevel->count()) cboLogLevel->setCurrentIndex(level);
  // A place remembered on a screen that is gone, or smaller, or scaled otherwise (Qt's units
  // grow with its scale factor) is moved and shrunk onto this one; a size below the least the
  // layout needs (from an earlier version) grows to it.
  QRect place = settings->value(SettingKey::Geometry).toRect();
  if (place.isValid()) setGeometry(FitOnScreen(place, {}, screen()->availableGeometry(), minimumSize()));
  SetVolume(settings->value(SettingKey::Volume, int(MaxAudioVolume)).toInt());
  SetMuted(settings->value(SettingKey::Mute, false).toBool());
  actMuteMicrophones->setChecked(settings->value(SettingKey::MuteMicrophones, true).toBool());
  SetScreenCastRestoreToken(settings->value(SettingKey::ScreenCastToken).toString().toStdString());
  // Keys are the entries, encoded: a device name may hold "/" or "=". One that names an
  // attached device by its friendly name (as earlier versions did) goes over to its identity.
  settings->beginGroup(SettingKey::Modes);
  for (const QString &key : settings->childKeys())
    deviceOptions_[QString::fromUtf8(QByteArray::fromPercentEncoding(key.toLatin1()))] =
        settings->value(key).toString();
  settings->endGroup();
  for (const QString &entry : deviceOptions_.keys()) {
    QComboBox *list = entry.startsWith(DevicePrefix(ccVideo)) ? cboVideoDevices : cboAudioDevices;
    int index = FindEntry(list, entry);
    QString own = EntryAt(list, index);
    if (index >= 0 && own != entry && !deviceOptions_.contains(own)) deviceOptions_[own] = deviceOptions_.take(entry);
  }
}

void TfrmLumacap::SaveSettings() {
  std::unique_ptr<QSettings> settings = OpenViewerSettings();
  settings->setValue(SettingKey::VideoDevice, CurrentEntry(cboVideoDevices));
  settings->setValue(SettingKey::AudioDevice, CurrentEntry(cboAudioDevices));
  settings->setValue(SettingKey::PlayVideo, chkVideo->isChecked());
  settings->setValue(SettingKey::PlayAudio, chkAudio->isChecked());
  settings->setValue(SettingKey::LogLevel, cboLogLevel->currentIndex());
  settings->setValue(SettingKey::Geometry, fullScreen_ ? normalGeometry_ : geometry());
  settings->setValue(SettingKey::Volume, ZIVadaru->AudioVolume.load());
  settings->setValue(SettingKey::Mute, ZIVadaru->Mute.load() && !feedbackMuted_);
  settings->setValue(SettingKey::MuteMicrophones, actMuteMicrophones->isChecked());
  KeepScreenCastToken(*settings);
  settings->remove(SettingKey::Modes);
  settings->beginGroup(SettingKey::Modes);
  for (auto i = deviceOptions_.cbegin(); i != deviceOptions_.cend(); ++i)
    settings->setValue(QString::fromLatin1(i.key().toUtf8().toPercentEncoding()), i.value());
  settings->endGroup();
}

} // namespace ziv
