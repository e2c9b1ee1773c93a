// The device lists while the viewer runs: they follow the machine, a playback whose device
// went away stops and starts again when it is back, and a microphone that this machine's
// speakers would feed back into starts muted.
#include <QScreen>
#include <QSignalBlocker>
#include <cstring>

#include "app/LumacapFrm.h"
#include "app/ViewerSettings.h"

namespace ziv {

namespace {

QStringList Entries(QComboBox *list) {
  QStringList entries;
  for (int i = 0; i < list->count(); ++i) entries << list->itemText(i);
  return entries;
}
} // namespace

void TfrmLumacap::RefreshDevices(TCaptureCategory category) {
  QComboBox *list = category == ccVideo ? cboVideoDevices : cboAudioDevices;
  QCheckBox *check = category == ccVideo ? chkVideo : chkAudio;
  std::vector<std::string> lines;
  EnumerateCaptureDevices(lines, category, true);
  QStringList entries;
  for (const std::string &line : lines) entries << QString::fromStdString(line);
  if (entries != Entries(list)) {
    QString current = list->currentText();
    QSignalBlocker quiet(list);
    list->clear();
    list->addItems(entries);
    int index = list->findText(current);
    list->setCurrentIndex(index >= 0 ? index : (entries.isEmpty() ? -1 : 0));
    bool had = check->isEnabled();
    check->setEnabled(!entries.isEmpty());
    // A list that had nothing and has devices again offers them as at start.
    if (entries.isEmpty() || !had) check->setChecked(!entries.isEmpty());
  }

  if (!usedEntries_.isEmpty() && lostEntries_.isEmpty()) {
    QStringList gone;
    for (const QString &entry : usedEntries_)
      if (entry.startsWith(category == ccVideo ? "video=" : "audio=") && !entries.contains(entry))
        gone << entry;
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
    QComboBox *own = entry.startsWith("video=") ? cboVideoDevices : cboAudioDevices;
    if (own->findText(entry) < 0) return;
  }
  // All back: the same choice again, and the same Start.
  QStringList back = lostEntries_;
  for (const QString &entry : back) {
    bool video = entry.startsWith("video=");
    QComboBox *own = video ? cboVideoDevices : cboAudioDevices;
    own->setCurrentIndex(own->findText(entry));
    (video ? chkVideo : chkAudio)->setChecked(true);
  }
  AppendToMemo(QString(DeviceBackText).arg(back.join(", ")));
  Panel1->SetCaption("Panel1");
  btnStartClick();
}

void TfrmLumacap::MuteAgainstFeedback(const QString &audioEntry) {
  if (!actMuteMicrophones->isChecked() || ZIVadaru->Mute) return;
  std::string name = audioEntry.mid(int(std::strlen("audio="))).toStdString();
  TCaptureDevice device;
  if (!FindCaptureDevice(ccAudio, name, device)) return;
  // Without a sound server, an ALSA capture device is a sound card's input, heard on its
  // outputs.
  bool risk = device.Format == "alsa" || (device.Format == "pulse" && DescribeSoundRoute(name).FeedbackRisk());
  if (!risk) return;
  SetMuted(true);
  feedbackMuted_ = true;
  AppendToMemo(QString(FeedbackMutedText).arg(audioEntry));
}

void TfrmLumacap::LoadSettings() {
  std::unique_ptr<QSettings> settings = OpenViewerSettings();
  // A device named on the command line wins over the one remembered.
  auto select = [&](QComboBox *list, QCheckBox *check, const char *key, const char *playKey,
                    const QString &fromSwitch) {
    if (fromSwitch.isEmpty()) {
      int index = list->findText(settings->value(key).toString());
      if (index >= 0) list->setCurrentIndex(index);
    }
    if (check->isEnabled()) check->setChecked(settings->value(playKey, true).toBool());
  };
  select(cboVideoDevices, chkVideo, SettingKey::VideoDevice, SettingKey::PlayVideo, options_.Video);
  select(cboAudioDevices, chkAudio, SettingKey::AudioDevice, SettingKey::PlayAudio, options_.Audio);
  int level = settings->value(SettingKey::LogLevel, int(llInfo)).toInt();
  if (level >= 0 && level < cboLogLevel->count()) cboLogLevel->setCurrentIndex(level);
  QRect place = settings->value(SettingKey::Geometry).toRect();
  // A place on a screen that is no longer there is forgotten.
  if (place.isValid() && screen()->availableGeometry().intersects(place)) setGeometry(place);
  SetVolume(settings->value(SettingKey::Volume, int(MaxAudioVolume)).toInt());
  SetMuted(settings->value(SettingKey::Mute, false).toBool());
  actMuteMicrophones->setChecked(settings->value(SettingKey::MuteMicrophones, true).toBool());
  // Keys are the entries, encoded: a device name may hold "/" or "=".
  settings->beginGroup(SettingKey::Modes);
  for (const QString &key : settings->childKeys())
    deviceOptions_[QString::fromUtf8(QByteArray::fromPercentEncoding(key.toLatin1()))] =
        settings->value(key).toString();
  settings->endGroup();
}

void TfrmLumacap::SaveSettings() {
  std::unique_ptr<QSettings> settings = OpenViewerSettings();
  settings->setValue(SettingKey::VideoDevice, cboVideoDevices->currentText());
  settings->setValue(SettingKey::AudioDevice, cboAudioDevices->currentText());
  settings->setValue(SettingKey::PlayVideo, chkVideo->isChecked());
  settings->setValue(SettingKey::PlayAudio, chkAudio->isChecked());
  settings->setValue(SettingKey::LogLevel, cboLogLevel->currentIndex());
  settings->setValue(SettingKey::Geometry, fullScreen_ ? normalGeometry_ : geometry());
  settings->setValue(SettingKey::Volume, ZIVadaru->AudioVolume.load());
  settings->setValue(SettingKey::Mute, ZIVadaru->Mute.load() && !feedbackMuted_);
  settings->setValue(SettingKey::MuteMicrophones, actMuteMicrophones->isChecked());
  settings->remove(SettingKey::Modes);
  settings->beginGroup(SettingKey::Modes);
  for (auto i = deviceOptions_.cbegin(); i != deviceOptions_.cend(); ++i)
    settings->setValue(QString::fromLatin1(i.key().toUtf8().toPercentEncoding()), i.value());
  settings->endGroup();
}

} // namespace ziv
