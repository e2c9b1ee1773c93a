#pragma once
// The viewer's main window: device lists, Start/Stop, the panel the player draws into and the
// memo with the log. It owns no media logic: every action is a short sequence of calls on the
// player, the device lists and the logger.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHash>
#include <QImage>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QWidget>
#include <QWidgetAction>
#include <atomic>
#include <memory>

#include "app/ConnectionMark.h"
#include "app/FiguresOverlay.h"
#include "app/LogPane.h"
#include "app/PanelMessage.h"
#include "app/RecordMark.h"
#include "app/VideoPanel.h"
#include "app/ViewerSetup.h"
#include "capture/CaptureDevices.h"
#include "capture/DeviceWatch.h"
#include "log/FFLog.h"
#include "player/FFPlay.h"

namespace ziv {

// The panel's own face while nothing plays.
inline constexpr const char *PanelCaption = "Panel1";
inline constexpr const char *NoDeviceText = "No video device or audio device.";
inline constexpr const char *LogSavedText = "Log saved to %1";
inline constexpr const char *PictureSavedText = "Picture saved to %1";
inline constexpr const char *PictureNotSavedText = "Could not save the picture to %1";
inline constexpr const char *NoPictureText = "There is no picture to save.";
inline constexpr const char *DeviceOptionsText = "Settings of %1: %2; they apply at the next Start.";
// Over the picture when the sound is muted or its volume changed.
inline constexpr const char *MutedMessageText = "Sound muted (volume %1%)";
inline constexpr const char *VolumeMessageText = "Volume %1%";
inline constexpr const char *DeviceOwnModeText = "the device's own mode";
inline constexpr const char *DeviceLostText = "Device %1 is gone: playback stopped.";
inline constexpr const char *DeviceBackText = "Device %1 is back: playback starts again.";
inline constexpr const char *FeedbackMutedText =
    "The sound of %1 starts muted: it is a microphone, and this machine's speakers would play it "
    "back into it. Press M to hear it.";
inline constexpr const char *RecordingToText = "Recording the view to %1";
inline constexpr const char *RecordingNotStartedText = "Could not record to %1: %2";
inline constexpr const char *RecordingStoppedText = "Recording stopped after %1 s: %2";
inline constexpr const char *RecordingFailedText = "Recording failed: %1";
inline constexpr const char *LogNotSavedText = "Could not save the log to %1: %2";
inline constexpr const char *OpeningAddressText = "Opening %1";
// A device named by --video or --audio that is not there; --start is then refused.
inline constexpr const char *NoNamedDeviceText = "There is no %1 device named \"%2\".";
inline constexpr const char *NotStartedText = "Not started: %1";
// A device named by --video or --audio plays even where the last run unchecked its box.
inline constexpr const char *SwitchChecksText = "%1 is checked: %2 names %3.";
inline constexpr const char *ViewerOptionString =
    "-fflags nobuffer -analyzeduration 10000 -max_delay 0 -fpsprobesize 5 -probesize 32 "
    "-rtbufsize 10000k";

class TfrmLumacap : public QWidget {
  Q_OBJECT
public:
  explicit TfrmLumacap(const TViewerOptions &options = {});
  ~TfrmLumacap() override;

  // The input name from the checked entries: "video=A:audio=B", or one of the two alone, A
  // and B the devices' identities (LumacapDevices.h).
  QString InputName() const;

  QPushButton *btnStart, *btnStop, *btnWebSite;
  QComboBox *cboLogLevel;
  QCheckBox *chkVideo, *chkAudio;
  QComboBox *cboVideoDevices, *cboAudioDevices;
  TVideoPanel *Panel1;
  TLogPane *mmoLog;
  std::unique_ptr<TFFLogger> FFLogger;
  // The log pane's menu: empty it, copy all of it, save it to a file.
  QAction *actClearLog, *actCopyLog, *actSaveLog;
  // The panel's menu and the window's keys: full screen (F11, Esc leaves), save the picture
  // (Ctrl+S), the figures over the picture (I), the monitor's sound (M, +, -).
  QAction *actFullScreen, *actLeaveFullScreen, *actSavePicture, *actFigures;
  QAction *actMute, *actLouder, *actSofter;
  // Records what plays (R), its text "Record" or "Stop Recording" as it would act.
  QAction *actRecord;
  // The settings dialog of the chosen video or audio device (its mode).
  QAction *actVideoSettings, *actAudioSettings;
  // On: a microphone played on this machine's speakers starts muted (a remembered setting).
  QAction *actMuteMicrophones;
  // Shift+F10: the menu of the log or of the picture, by the keyboard.
  QAction *actKeyboardMenu;
  // Asks for the address of a network source and plays it (the panel's menu).
  QAction *actOpenNetwork;
  QWidgetAction *actVolume;
  QSlider *sldVolume;
  TFiguresOverlay *Figures;
  // What M, + and - (and the slider) did, over the picture, for this long.
  TPanelMessage *Message;
  int SoundMessageMs = TPanelMessage::DefaultMs;
  TRecordMark *RecordMark;
  TConnectionMark *ConnectionMark;

  bool FullScreen() const { return fullScreen_; }
  void SetFullScreen(bool on);
  // The current picture at the source's size, as PNG under the user's pictures folder; the
  // file's name, or empty when there was none to save.
  QString SavePicture();
  // The window as Qt draws it, with the current picture in the panel's place: what
  // --snapshot saves.
  QImage RenderWindow();
  void SetFiguresShown(bool shown);
  // Takes the figures now and shows them (a timer does it twice a second while shown).
  void UpdateFigures();
  TFigures LastFigures() const { return lastFigures_; }
  int FiguresUpdates() const { return figuresUpdates_; }
  // Records the playing input as Matroska under the user's videos folder; the file's name,
  // or empty when the recording could not start (the log says why).
  QString StartRecording();
  // Completes the file; the recording's end comes back through OnRecordStopped.
  void StopRecording();
  void ToggleRecording();
  // The file of the running or the last recording.
  QString RecordingFile() const { return recordingFile_; }
  void SetMuted(bool muted);
  void SetVolume(int volume);
  // Says over the picture whether the sound is muted and at what volume.
  void ShowSoundMessage();
  // Reads a device list again, keeping the selection where it still exists; stops playback
  // whose device is gone and starts it again when the device is back.
  void RefreshDevices(TCaptureCategory category);
  // The settings dialog of the device chosen in that list; its choice becomes the capture
  // options of that device at the next Start.
  void ShowDeviceSettings(TCaptureCategory category);
  // The capture options chosen for a device entry ("video=" and its identity); empty: its
  // own mode.
  QString DeviceOptions(const QString &entry) const { return deviceOptions_.value(entry); }
  // The dialog of "Open Network Stream..."; an address it is given plays.
  void ShowNetworkDialog();
  // Plays a network address as Start plays the devices, and remembers it among the recent
  // ones. Start plays it again until a device is chosen.
  void PlayAddress(const QString &address);
  // The address Start plays; empty while Start plays the devices.
  QString NetworkAddress() const { return networkAddress_; }
  std::unique_ptr<TZIVadaru> ZIVadaru;

public slots:
  void btnStartClick();
  void btnStopClick();
  void btnWebSiteClick();

protected:
  void resizeEvent(QResizeEvent *event) override;
  void showEvent(QShowEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;
  void contextMenuEvent(QContextMenuEvent *event) override;

private:
  void FormCreate();
  // --start: Start, unless a device named on the command line is missing.
  void StartFromCommandLine();
  void FillDevices(QComboBox *list, QCheckBox *check, int category, const QString &wanted);
  void AppendToMemo(const QString &text);
  void CreateLogActions();
  void ShowLogMenu(const QPoint &position);
  void SaveLog();
  void ShowWebSiteFailure(const QString &text);
  void CreateViewerActions();
  void ShowPanelMenu(const QPoint &globalPosition);
  void CreateNetworkActions();
  // Opens the input in the panel, the player set up for it.
  void OpenInPanel(const QString &name);
  void StartNetworkStream();
  void LayOut();
  // Moves and shrinks the window, its frame included, onto the screen's available area.
  void FitWindowOnScreen();
  void LoadSettings();
  void SaveSettings();
  // The player's mute when the audio source would feed back through the speakers; `shown` is
  // its item's text.
  void MuteAgainstFeedback(const QString &audioEntry, const QString &shown);
  void ZIVadaruFileOpen();
  void ZIVadaruOpenFailed();
  // The panel and the device watch told that the open made last has failed.
  void ShowOpenFailure();
  void ZIVadaruState(TPlayState state);
  void ZIVadaruRecordStarted();
  void ZIVadaruRecordStopped();
  void ZIVadaruRecordFailed(const QString &message);
  // The mark and the menu's text follow whether a recording runs.
  void ShowRecording(bool recording);
  // The snapshot is taken this long after the first picture reached the panel.
  static constexpr int SnapshotDelayMs = 500;
  void FirstPictureShown();
  // The current picture at the source's size; null when there is none.
  QImage CurrentPicture();
  void SaveSnapshot();

  TViewerOptions options_;
  // The lines about devices named by --video or --audio that are not there.
  QStringList missingDevices_;
  // The width the log-level list needs to show its entries whole.
  int levelWidth_ = 0;
  // For a while after the window is shown: the window manager's frame and place come late.
  // The checks are counted from the moment the frame is known, which on a busy machine can be
  // seconds after the window showed; without a window manager it never is, and the checks end
  // after FitWaitChecks.
  static constexpr int FitIntervalMs = 100, FitChecks = 20, FitWaitChecks = 300;
  QTimer fitTimer_;
  int fitChecks_ = 0, fitWaits_ = 0;
  QString webAddress_;
  bool snapshotTaken_ = false;
  // Set by the play thread at the first picture of an open.
  std::atomic<bool> firstPictureSeen_{false};
  bool fullScreen_ = false;
  QRect normalGeometry_;
  QTimer figuresTimer_;
  TFrameRate frameRate_;
  TAudioLevel audioLevel_;
  TFigures lastFigures_;
  int figuresUpdates_ = 0;
  QString recordingFile_;
  // The device lists follow the machine; bursts of changes are read once.
  std::unique_ptr<TDeviceWatch> watch_;
  QTimer videoRefresh_, audioRefresh_;
  // The entries of the playback the user started (empty once they stopped it), and of one
  // that stopped because a device went away, to start again when it is back.
  QStringList usedEntries_, lostEntries_;
  // What the lists showed for the used entries when the playback started, for the lines
  // that name a device that has gone.
  QHash<QString, QString> usedTexts_;
  QHash<QString, QString> deviceOptions_;
  // The mute was set against feedback, not by the user: it is not remembered.
  bool feedbackMuted_ = false;
  // The slider is moved by SetVolume, not by the user.
  bool settingSlider_ = false;
  QString networkAddress_;
  // Inside the player's Open, and the failures of opens reported so far.
  bool opening_ = false;
  int openFailures_ = 0;
};

} // namespace ziv
