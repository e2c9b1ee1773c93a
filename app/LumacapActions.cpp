// The window's extras beyond its controls, reached through the panel's menu and keys: full
// screen, saving the picture, recording, the figures over the picture, and the monitor's sound.
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QStandardPaths>
#include <QWidgetAction>
#include <chrono>
#include <cmath>
#include <cstring>

#include "app/LumacapDevices.h"
#include "app/LumacapFrm.h"
#include "app/ModesDialog.h"
#include "binding/MyUtils.h"
#include "player/video/Presentation.h"

namespace ziv {

namespace {

// Half the one-second window TFrameRate measures over. After a reset the updates at 0 and about
// 500 ms give no rate, and the one at about 1000 ms gives the first: 30 pictures more by then read
// as 30.0.
constexpr int FiguresIntervalMs = 500;
// The latency shown is the median over this much of the most recent pictures.
constexpr int64_t LatencyWindowMicroseconds = 1000000;
// One press of Louder or Softer, of the player's 0..128.
constexpr int VolumeStep = 8;

int VolumePercent(int volume) { return qRound(volume * 100.0 / MaxAudioVolume); }

// A steady clock, because TFrameRate divides by differences of these values: setting the system
// time must not bend the rate.
int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

} // namespace

void TfrmLumacap::CreateViewerActions() {
  auto action = [this](const QString &text, const QKeySequence &keys, bool checkable = false) {
    auto *a = new QAction(text, this);
    a->setShortcut(keys);
    a->setCheckable(checkable);
    // Keys work wherever the focus is in the window, also in full screen.
    a->setShortcutContext(Qt::WindowShortcut);
    addAction(a);
    return a;
  };
  actFullScreen = action("Full Screen", QKeySequence(Qt::Key_F11), true);
  connect(actFullScreen, &QAction::triggered, this, &TfrmLumacap::SetFullScreen);
  actLeaveFullScreen = action("Leave Full Screen", QKeySequence(Qt::Key_Escape));
  actLeaveFullScreen->setEnabled(false);
  connect(actLeaveFullScreen, &QAction::triggered, this, [this] { SetFullScreen(false); });
  actSavePicture = action("Save Picture", QKeySequence(Qt::CTRL | Qt::Key_S));
  connect(actSavePicture, &QAction::triggered, this, &TfrmLumacap::SavePicture);
  actRecord = action("Record", QKeySequence(Qt::Key_R));
  connect(actRecord, &QAction::triggered, this, &TfrmLumacap::ToggleRecording);
  actFigures = action("Figures", QKeySequence(Qt::Key_I), true);
  connect(actFigures, &QAction::toggled, this, &TfrmLumacap::SetFiguresShown);
  actMute = action("Mute", QKeySequence(Qt::Key_M), true);
  connect(actMute, &QAction::toggled, this, &TfrmLumacap::SetMuted);
  // What the user did, over the picture (not when the mute is set for them).
  connect(actMute, &QAction::triggered, this, &TfrmLumacap::ShowSoundMessage);
  // Shift+F10 is the keyboard's right click: the log's menu in the log, the picture's menu
  // anywhere else (the Menu key does the same through the widgets' context menu events).
  actKeyboardMenu = action("Menu", QKeySequence(Qt::SHIFT | Qt::Key_F10));
  connect(actKeyboardMenu, &QAction::triggered, this, [this] {
    if (mmoLog->hasFocus())
      ShowLogMenu(mmoLog->viewport()->rect().center());
    else
      ShowPanelMenu(Panel1->mapToGlobal(Panel1->rect().center()));
  });
  actVideoSettings = new QAction("Video Settings...", this);
  connect(actVideoSettings, &QAction::triggered, this, [this] { ShowDeviceSettings(ccVideo); });
  actAudioSettings = new QAction("Sound Settings...", this);
  connect(actAudioSettings, &QAction::triggered, this, [this] { ShowDeviceSettings(ccAudio); });
  actMuteMicrophones = new QAction("Mute Microphones at Start", this);
  actMuteMicrophones->setCheckable(true);
  actMuteMicrophones->setChecked(true);
  actLouder = action("Louder", QKeySequence(Qt::Key_Plus));
  actLouder->setShortcuts({QKeySequence(Qt::Key_Plus), QKeySequence(Qt::Key_Equal)});
  connect(actLouder, &QAction::triggered, this, [this] {
    SetVolume(ZIVadaru->AudioVolume.load() + VolumeStep);
    ShowSoundMessage();
  });
  actSofter = action("Softer", QKeySequence(Qt::Key_Minus));
  connect(actSofter, &QAction::triggered, this, [this] {
    SetVolume(ZIVadaru->AudioVolume.load() - VolumeStep);
    ShowSoundMessage();
  });
  // The volume slider lives in the menu; the action owns it and lends it to each menu.
  sldVolume = new QSlider(Qt::Horizontal);
  sldVolume->setRange(0, MaxAudioVolume);
  sldVolume->setValue(ZIVadaru->AudioVolume.load());
  sldVolume->setToolTip("Volume");
  actVolume = new QWidgetAction(this);
  actVolume->setDefaultWidget(sldVolume);
  // In the menu, Left and Right move it; Up and Down go on to the next entry as everywhere
  // else in the menu, instead of moving it too and holding the keyboard there.
  sldVolume->installEventFilter(this);
  connect(sldVolume, &QSlider::valueChanged, this, [this](int volume) {
    SetVolume(volume);
    if (!settingSlider_) ShowSoundMessage();
  });

  Figures = new TFiguresOverlay(Panel1);
  Message = new TPanelMessage(Panel1);
  RecordMark = new TRecordMark(Panel1);
  ZIVadaru->OnRecordStarted = [this](TFFBaseComponent *) { ZIVadaruRecordStarted(); };
  ZIVadaru->OnRecordStopped = [this](TFFBaseComponent *) { ZIVadaruRecordStopped(); };
  ZIVadaru->OnRecordFailed = [this](TFFBaseComponent *, const std::string &message) {
    ZIVadaruRecordFailed(QString::fromStdString(message));
  };
  figuresTimer_.setInterval(FiguresIntervalMs);
  connect(&figuresTimer_, &QTimer::timeout, this, &TfrmLumacap::UpdateFigures);
  // The sound's level comes with each block the player plays (audio thread).
  ZIVadaru->OnAudioHook = [this](TFFBaseComponent *, int64_t, uint8_t *samples, int size, int, int) {
    audioLevel_.AddBlock(samples, size);
  };

  connect(Panel1, &TVideoPanel::DoubleClicked, this, [this] { SetFullScreen(!fullScreen_); });
  connect(Panel1, &TVideoPanel::MenuRequested, this, &TfrmLumacap::ShowPanelMenu);
}

void TfrmLumacap::contextMenuEvent(QContextMenuEvent *event) {
  // The Menu key on a control without a menu of its own (a button, a list, a check box).
  if (event->reason() == QContextMenuEvent::Keyboard)
    ShowPanelMenu(Panel1->mapToGlobal(Panel1->rect().center()));
  else
    QWidget::contextMenuEvent(event);
}

bool TfrmLumacap::eventFilter(QObject *watched, QEvent *event) {
  if (watched == sldVolume && event->type() == QEvent::KeyPress) {
    int key = static_cast<QKeyEvent *>(event)->key();
    QWidget *menu = sldVolume->parentWidget();
    if ((key == Qt::Key_Up || key == Qt::Key_Down) && qobject_cast<QMenu *>(menu)) {
      QCoreApplication::sendEvent(menu, event);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TfrmLumacap::ShowPanelMenu(const QPoint &globalPosition) {
  QMenu menu(this);
  menu.addAction(actFullScreen);
  menu.addAction(actSavePicture);
  menu.addAction(actRecord);
  menu.addAction(actFigures);
  menu.addSeparator();
  menu.addAction(actOpenNetwork);
  menu.addAction(actVideoSettings);
  menu.addAction(actAudioSettings);
  menu.addSeparator();
  menu.addAction(actMute);
  menu.addAction(actVolume);
  menu.addAction(actLouder);
  menu.addAction(actSofter);
  menu.addAction(actMuteMicrophones);
  menu.addSeparator();
  QMenu *log = menu.addMenu("Log");
  log->addActions({actClearLog, actCopyLog, actSaveLog});
  menu.exec(globalPosition);
}

void TfrmLumacap::SetFullScreen(bool on) {
  // Set even when the state does not change: Escape and the double click do not move the check
  // mark by themselves.
  actFullScreen->setChecked(on);
  actLeaveFullScreen->setEnabled(on);
  if (on == fullScreen_) return;
  // Changed before any resizing below, because resizeEvent calls LayOut, which chooses the layout
  // by this flag.
  fullScreen_ = on;
  // Only the panel stays; the player keeps drawing into the same X window, now larger.
  for (QWidget *w : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
    if (w != Panel1) w->setVisible(!on);
  if (on) {
    // Taken before the window grows. It is the place to return to, and also the one SaveSettings
    // stores when the program ends in full screen.
    normalGeometry_ = geometry();
    // A window manager makes the window cover the screen; without one the geometry does.
    setGeometry(screen()->geometry());
    showFullScreen();
  } else {
    showNormal();
    setGeometry(normalGeometry_);
  }
  // Needed even without a resize event, for instance when the window already had the screen's
  // size.
  LayOut();
}

QImage TfrmLumacap::CurrentPicture() {
  TBitmap *bitmap = nullptr;
  int64_t pts = 0;
  if (!ZIVadaru->GetCurrentPicture(bitmap, pts) || !bitmap || bitmap->Width() <= 0) return {};
  // The bitmap is BGRA, bottom row first: the 32-bit format of QImage in memory order.
  QImage image(bitmap->Width(), bitmap->Height(), QImage::Format_RGB32);
  for (int y = 0; y < bitmap->Height(); ++y)
    std::memcpy(image.scanLine(y), bitmap->ScanLine(y), size_t(bitmap->Stride()));
  return image;
}

QImage TfrmLumacap::RenderWindow() {
  // Qt draws the window itself, never reading the screen back: under XWayland, and under any
  // compositor that keeps the windows' contents to itself, that reads black.
  QImage shot = grab().toImage();
  if (!Panel1->Playing() || Panel1->DrawnByQt()) return shot;
  // SDL draws the panel's window, out of Qt's sight: the current picture goes in its place,
  // where the player shows it, and the panel's own children over it.
  QPainter p(&shot);
  QRect area(Panel1->mapTo(this, QPoint(0, 0)), Panel1->size());
  p.fillRect(area, Qt::black);
  QImage picture = CurrentPicture();
  if (!picture.isNull()) {
    QRect place = area;
    if (double aspect = ZIVadaru->AspectRatio(); aspect >= 0) {
      // The picture's own shape is the one its queue was given (its sample aspect in it).
      SDL_Rect r = CalculateDisplayRect(0, 0, area.width(), area.height(), ZIVadaru->DefaultWidth.load(),
                                        ZIVadaru->DefaultHeight.load(), AVRational{1, 1}, aspect);
      place = QRect(area.x() + r.x, area.y() + r.y, r.w, r.h);
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(place, picture);
  }
  for (QWidget *child : Panel1->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
    if (child->isVisible()) child->render(&p, area.topLeft() + child->pos());
  return shot;
}

QString TfrmLumacap::SavePicture() {
  QImage image = CurrentPicture();
  if (image.isNull()) {
    AppendToMemo(NoPictureText);
    return {};
  }
  QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (folder.isEmpty()) folder = QDir::homePath();
  QDir().mkpath(folder);
  QString file = QDir(folder).filePath(
      "lumacap-" + QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss-zzz") + ".png");
  if (!image.save(file, "PNG")) {
    AppendToMemo(QString(PictureNotSavedText).arg(file));
    return {};
  }
  AppendToMemo(QString(PictureSavedText).arg(file));
  return file;
}

// Returns the path of the file being recorded, or an empty string when the player refused to
// start.
QString TfrmLumacap::StartRecording() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  if (folder.isEmpty()) folder = QDir::homePath();
  QDir().mkpath(folder);
  // Named like the saved pictures; a second recording within the same second gets a number.
  QString stamp = QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss");
  QString stem = QDir(folder).filePath("lumacap-" + stamp);
  QString file = stem + ".mkv";
  // When the plain name is taken, the first free one of -2, -3 and so on is used.
  for (int n = 2; QFileInfo::exists(file); ++n) file = QString("%1-%2.mkv").arg(stem).arg(n);
  // Matroska, by the extension: a file whose recording was cut short (the program died, the
  // disk filled) still plays up to that point.
  if (!ZIVadaru->StartRecording(file.toStdString())) {
    AppendToMemo(QString(RecordingNotStartedText)
                     .arg(file, QString::fromStdString(ZIVadaru->LastErrorMessage())));
    return {};
  }
  // Kept for ZIVadaruRecordStopped, which names the file in its message.
  recordingFile_ = file;
  AppendToMemo(QString(RecordingToText).arg(file));
  ShowRecording(true);
  return file;
}

// The message and the mark follow from the player's OnRecordStopped, not from here.
void TfrmLumacap::StopRecording() { ZIVadaru->StopRecording(); }

void TfrmLumacap::ToggleRecording() {
  if (ZIVadaru->Recording())
    StopRecording();
  else
    StartRecording();
}

// Asks the player instead of assuming true, as the recording may have ended before this notice
// arrived.
void TfrmLumacap::ZIVadaruRecordStarted() { ShowRecording(ZIVadaru->Recording()); }

void TfrmLumacap::ZIVadaruRecordStopped() {
  TRecordFigures figures = ZIVadaru->RecordFigures();
  // The duration is in microseconds: 12340000 is shown as 12.3 seconds.
  AppendToMemo(QString(RecordingStoppedText)
                   .arg(QLocale().toString(figures.Duration / 1e6, 'f', 1), recordingFile_));
  ShowRecording(ZIVadaru->Recording());
}

void TfrmLumacap::ZIVadaruRecordFailed(const QString &message) {
  AppendToMemo(QString(RecordingFailedText).arg(message));
  ShowRecording(ZIVadaru->Recording());
}

void TfrmLumacap::ShowRecording(bool recording) {
  actRecord->setText(recording ? "Stop Recording" : "Record");
  // StartRecording and the player's notice both report a start, so the mark is started only when
  // it is not already up. isHidden is the mark's own flag; isVisible would also be false while the
  // window is not shown.
  if (recording == !RecordMark->isHidden()) return;
  if (recording)
    RecordMark->Start();
  else
    RecordMark->Stop();
}

void TfrmLumacap::SetFiguresShown(bool shown) {
  // When the call does not come from the action, this emits toggled and runs the function once
  // more, nested. There the check mark already agrees, so it goes no deeper.
  actFigures->setChecked(shown);
  ZIVadaru->AudioHook = shown;
  Figures->setVisible(shown);
  if (shown) {
    // Without this, the first rate would be averaged over the time the figures were hidden.
    frameRate_.Reset();
    UpdateFigures();
    Figures->raise();
    figuresTimer_.start();
  } else {
    figuresTimer_.stop();
  }
}

void TfrmLumacap::UpdateFigures() {
  TPlayerStatsSnapshot stats = ZIVadaru->Video.Stats.Snapshot();
  TFigures f;
  f.Width = ZIVadaru->Video.LastPictureWidth;
  f.Height = ZIVadaru->Video.LastPictureHeight;
  f.Shown = stats.FramesShown;
  f.FramesPerSecond = frameRate_.Add(SteadyMilliseconds(), stats.FramesShown);
  int64_t latency = ZIVadaru->Video.Stats.RecentLatencyMedian(LatencyWindowMicroseconds);
  f.LatencyMs = latency >= 0 ? latency / 1000.0 : -1;
  f.Dropped = stats.FramesDroppedEarly + stats.FramesDroppedLate;
  // The level is the decoded sound's: what is heard is that at the monitor's volume.
  int volume = ZIVadaru->AudioVolume.load();
  f.Muted = ZIVadaru->Mute.load() || volume <= 0;
  f.AudioLevelDb = audioLevel_.TakePeakDb();
  if (f.AudioLevelDb > -1000 && !f.Muted) f.AudioLevelDb += 20.0 * std::log10(double(volume) / MaxAudioVolume);
  lastFigures_ = f;
  figuresUpdates_ += 1;
  Figures->Show(f);
}

void TfrmLumacap::ShowDeviceSettings(TCaptureCategory category) {
  QComboBox *list = category == ccVideo ? cboVideoDevices : cboAudioDevices;
  QString entry = CurrentEntry(list), shown = list->currentText();
  if (entry.isEmpty()) {
    AppendToMemo(NoDeviceText);
    return;
  }
  // Asking a device for its modes goes through the media libraries, as Start does.
  if (!ZIVadaru->LibrariesLoaded() && !ZIVadaru->LoadLibraries(ExeDir() + "LibAV")) {
    AppendToMemo(QString::fromStdString(ZIVadaru->LastErrorMessage()));
    return;
  }
  TCaptureDevice device;
  // An identity may hold "=" itself (ALSA's "hw:CARD=PCH,DEV=0").
  if (!FindCaptureDevice(category, entry.mid(entry.indexOf('=') + 1).toStdString(), device)) {
    AppendToMemo(QString("%1: No such device").arg(shown));
    return;
  }
  TModesDialog dialog(device, deviceOptions_.value(entry), this);
  if (!dialog.Error().isEmpty()) AppendToMemo(dialog.Error());
  if (dialog.exec() != QDialog::Accepted) return;
  QString options = dialog.Options();
  if (options.isEmpty())
    deviceOptions_.remove(entry);
  else
    deviceOptions_[entry] = options;
  AppendToMemo(QString(DeviceOptionsText).arg(shown, options.isEmpty() ? QString(DeviceOwnModeText) : options));
}

void TfrmLumacap::SetMuted(bool muted) {
  actMute->setChecked(muted);
  ZIVadaru->Mute = muted;
  // A mute set through here counts as the user's choice and is saved. MuteAgainstFeedback
  // therefore raises this flag only after its call, which keeps its own mute out of the settings.
  feedbackMuted_ = false;
}

void TfrmLumacap::SetVolume(int volume) {
  volume = std::clamp(volume, 0, int(MaxAudioVolume));
  ZIVadaru->AudioVolume = volume;
  if (sldVolume->value() == volume) return;
  settingSlider_ = true;
  sldVolume->setValue(volume);
  settingSlider_ = false;
}

void TfrmLumacap::ShowSoundMessage() {
  int volume = ZIVadaru->AudioVolume.load();
  if (ZIVadaru->Mute)
    Message->Show(QString(MutedMessageText).arg(VolumePercent(volume)), SoundMessageMs);
  else
    Message->Show(QString(VolumeMessageText).arg(VolumePercent(volume)), SoundMessageMs);
}

} // namespace ziv
