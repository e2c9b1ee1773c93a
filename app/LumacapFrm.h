#pragma once
// The viewer's main window: device lists, Start/Stop, the panel the player draws into and the
// memo with the log. It owns no media logic: every action is a short sequence of calls on the
// player, the device lists and the logger.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>
#include <atomic>
#include <memory>

#include "app/VideoPanel.h"
#include "app/ViewerSetup.h"
#include "log/FFLog.h"
#include "player/FFPlay.h"

namespace ziv {

inline constexpr const char *NoDeviceText = "No video device or audio device.";
inline constexpr const char *LogSavedText = "Log saved to %1";
inline constexpr const char *LogNotSavedText = "Could not save the log to %1: %2";
inline constexpr const char *ViewerOptionString =
    "-fflags nobuffer -analyzeduration 10000 -max_delay 0 -fpsprobesize 5 -probesize 32 "
    "-rtbufsize 10000k";

class TfrmLumacap : public QWidget {
  Q_OBJECT
public:
  explicit TfrmLumacap(const TViewerOptions &options = {});
  ~TfrmLumacap() override;

  // The input name from the checked entries: "video=A:audio=B", or one of the two alone.
  QString InputName() const;

  QPushButton *btnStart, *btnStop, *btnWebSite;
  QComboBox *cboLogLevel;
  QCheckBox *chkVideo, *chkAudio;
  QComboBox *cboVideoDevices, *cboAudioDevices;
  TVideoPanel *Panel1;
  QPlainTextEdit *mmoLog;
  std::unique_ptr<TFFLogger> FFLogger;
  // The log pane's menu: empty it, copy all of it, save it to a file.
  QAction *actClearLog, *actCopyLog, *actSaveLog;
  std::unique_ptr<TZIVadaru> ZIVadaru;

public slots:
  void btnStartClick();
  void btnStopClick();
  void btnWebSiteClick();

protected:
  void resizeEvent(QResizeEvent *event) override;

private:
  void FormCreate();
  void FillDevices(QComboBox *list, QCheckBox *check, int category, const QString &wanted);
  void AppendToMemo(const QString &text);
  void CreateLogActions();
  void ShowLogMenu(const QPoint &position);
  void SaveLog();
  void ShowWebSiteFailure(const QString &text);
  void ZIVadaruFileOpen();
  void ZIVadaruOpenFailed();
  void ZIVadaruState(TPlayState state);
  // The snapshot is taken this long after the first picture reached the panel.
  static constexpr int SnapshotDelayMs = 500;
  void FirstPictureShown();
  void SaveSnapshot();

  TViewerOptions options_;
  QString webAddress_;
  bool snapshotTaken_ = false;
  // Set by the play thread at the first picture of an open.
  std::atomic<bool> firstPictureSeen_{false};
};

} // namespace ziv
