#include "app/LumacapFrm.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QResizeEvent>
#include <QSaveFile>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <cstdlib>

extern "C" {
#include <libswscale/swscale.h>
}

#include "app/DisplayChoice.h"
#include "app/LumacapDevices.h"
#include "app/ViewerSettings.h"
#include "app/WebSite.h"
#include "app/WindowLayout.h"
#include "binding/FFBaseComponent.h"
#include "binding/MyUtils.h"
#include "capture/CaptureDevices.h"
#include "capture/CaptureInput.h"
#include "capture/ScreenCastPortal.h"
#include "inspect/FFDecode.h"

namespace ziv {

namespace {

// The memo keeps this many lines: a viewer left running must not grow without bound.
constexpr int MemoLineLimit = 20000;
// Devices come in bursts (a sink and its monitor, a camera's several nodes): one reading of
// the list after the burst.
constexpr int RefreshDelayMs = 150;

// The variables in which a user names SDL's drivers.
const char *const VideoDriverVariable = "SDL_VIDEODRIVER";
const char *const AudioDriverVariable = "SDL_AUDIODRIVER";

const char *const LevelItems[] = {"Quiet", "Panic", "Fatal", "Error", "Warning",
                                  "Info",  "Verbose", "Debug", "Trace"};

} // namespace

TfrmLumacap::TfrmLumacap(const TViewerOptions &options) : options_(options) {
  // The positions were laid out for an 8-point face at 96 dots per inch.
  QFont face = font();
  face.setPixelSize(11);
  setFont(face);
  btnStart = new QPushButton("Start", this);
  btnStart->setGeometry(8, 8, 75, 25);
  btnStop = new QPushButton("Stop", this);
  btnStop->setGeometry(82, 8, 75, 25);
  btnWebSite = new QPushButton("Web Site", this);
  btnWebSite->setGeometry(156, 8, 75, 25);
  cboLogLevel = new QComboBox(this);
  cboLogLevel->setGeometry(234, 10, 57, 21);
  cboLogLevel->setToolTip("LogLevel");
  for (const char *item : LevelItems) cboLogLevel->addItem(item);
  cboLogLevel->setCurrentIndex(llInfo);
  // Its first width cuts "Warning", "Verbose" and "Debug" short in any face but Tahoma's.
  cboLogLevel->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  levelWidth_ = cboLogLevel->sizeHint().width();
  // Measured once: adjusting to contents also holds the list to the height of its hint.
  cboLogLevel->setSizeAdjustPolicy(QComboBox::AdjustToContentsOnFirstShow);
  cboLogLevel->resize(PlaceControls({DesignWidth, DesignHeight}, levelWidth_).LogLevel.size());
  chkVideo = new QCheckBox("Play Video", this);
  chkVideo->setGeometry(16, 40, 80, 17);
  chkVideo->setChecked(true);
  cboVideoDevices = new QComboBox(this);
  cboVideoDevices->setGeometry(102, 38, 267, 21);
  chkAudio = new QCheckBox("Play Audio", this);
  chkAudio->setGeometry(16, 63, 80, 17);
  chkAudio->setChecked(true);
  cboAudioDevices = new QComboBox(this);
  cboAudioDevices->setGeometry(102, 61, 267, 21);
  Panel1 = new TVideoPanel(this, PanelDrawnByQt(QGuiApplication::platformName().toStdString()));
  Panel1->setGeometry(8, 88, 361, 311);
  Panel1->SetCaption(PanelCaption);
  mmoLog = new TLogPane(this);
  mmoLog->setGeometry(375, 8, 275, 391);
  mmoLog->setMaximumBlockCount(MemoLineLimit);
  CreateLogActions();
  // The design size, unless the screen is smaller: with Qt's scale factor 2 the window asks
  // for 1320 x 814 device pixels, and a part of it would lie outside a 1280 x 720 screen.
  setMinimumSize(MinimumWindowSize(levelWidth_));
  resize(FitOnScreen(QRect(0, 0, DesignWidth, DesignHeight), {}, screen()->availableGeometry(), minimumSize())
             .size());
  // The window manager's frame is known only once the window is up.
  fitTimer_.setInterval(FitIntervalMs);
  connect(&fitTimer_, &QTimer::timeout, this, [this] {
    bool framed = frameGeometry() != geometry();
    FitWindowOnScreen();
    if ((framed && ++fitChecks_ >= FitChecks) || ++fitWaits_ >= FitWaitChecks) fitTimer_.stop();
  });

  // The application's logger replaces any automatic one; its lines arrive on this thread.
  FFLogger = std::make_unique<TFFLogger>();
  FFLogger->SetOnLog([this](const TFFBaseComponent *, int, TLogLevel, const std::string &msg) {
    AppendToMemo(QString::fromStdString(msg));
  });
  if (!options_.LogFile.isEmpty()) {
    FFLogger->SetLogFile(options_.LogFile.toStdString());
    FFLogger->SetLogToFile(true);
  }
  // The player's events all arrive on this thread (TriggerEventInMainThread is on).
  ZIVadaru = std::make_unique<TZIVadaru>();
  ZIVadaru->SetName("ZIVadaru");
  // The player names no SDL driver of its own, and without a name it removes SDL's variables
  // so that SDL chooses: a driver the user named there is passed on as the one wanted (a
  // name SDL does not know fails the open with the player's error).
  if (const char *driver = std::getenv(VideoDriverVariable); driver && *driver)
    ZIVadaru->SetVideoDriver(driver);
  if (const char *driver = std::getenv(AudioDriverVariable); driver && *driver)
    ZIVadaru->SetAudioDriver(driver);
  ZIVadaru->OnFileOpen = [this](TFFBaseComponent *, int64_t, int, int, int &, int &) {
    ZIVadaruFileOpen();
  };
  ZIVadaru->OnOpenFailed = [this](TFFBaseComponent *) { ZIVadaruOpenFailed(); };
  ZIVadaru->OnState = [this](TFFBaseComponent *, TPlayState state) { ZIVadaruState(state); };
  // The play thread tells of each picture on the screen; the window reacts on its own thread.
  ZIVadaru->OnVideoRender = [this](TFFBaseComponent *) {
    if (!firstPictureSeen_.exchange(true))
      QMetaObject::invokeMethod(this, &TfrmLumacap::FirstPictureShown, Qt::QueuedConnection);
  };
  // Where Qt paints the pictures, the play thread hands each over, scaled to the panel's size
  // by the processor: bilinearly, as SDL's texture is drawn on X11, instead of the default
  // bicubic, which costs a fifth more of the whole viewer's time for a picture no sharper on
  // a screen. The panel keeps the newest.
  if (Panel1->DrawnByQt()) ZIVadaru->Video.Settings.ScalerFlags = SWS_BILINEAR;
  ZIVadaru->OnHostPicture = [this](TFFBaseComponent *, std::shared_ptr<const THostPicture> picture) {
    Panel1->TakePicture(std::move(picture));
  };
  // X11 has no window procedure for the player to follow: the panel tells it.
  connect(Panel1, &TVideoPanel::Resized, this,
          [this](int width, int height) { ZIVadaru->HostWindowResized(width, height); });
  connect(Panel1, &TVideoPanel::Exposed, this, [this] { ZIVadaru->HostWindowExposed(); });
  CreateViewerActions();
  CreateNetworkActions();

  // The level list chooses what the logger lets through.
  connect(cboLogLevel, &QComboBox::currentIndexChanged, this,
          [this](int index) { FFLogger->SetLogLevel(TLogLevel(index)); });

  connect(btnStart, &QPushButton::clicked, this, &TfrmLumacap::btnStartClick);
  connect(btnStop, &QPushButton::clicked, this, &TfrmLumacap::btnStopClick);
  connect(btnWebSite, &QPushButton::clicked, this, &TfrmLumacap::btnWebSiteClick);
  FormCreate();
  LoadSettings();

  // The lists follow the machine from here on.
  for (QTimer *timer : {&videoRefresh_, &audioRefresh_}) {
    timer->setSingleShot(true);
    timer->setInterval(RefreshDelayMs);
  }
  connect(&videoRefresh_, &QTimer::timeout, this, [this] { RefreshDevices(ccVideo); });
  connect(&audioRefresh_, &QTimer::timeout, this, [this] { RefreshDevices(ccAudio); });
  watch_ = std::make_unique<TDeviceWatch>([this](TCaptureCategory category) {
    // The watch's thread; the window reads the list on its own.
    QMetaObject::invokeMethod(
        this, [this, category] { (category == ccVideo ? videoRefresh_ : audioRefresh_).start(); },
        Qt::QueuedConnection);
  });

  // An address on the command line plays instead of the devices.
  if (!options_.Address.isEmpty())
    QTimer::singleShot(0, this, [this] { PlayAddress(options_.Address); });
  else if (options_.Start)
    QTimer::singleShot(0, this, &TfrmLumacap::StartFromCommandLine);
  if (options_.QuitAfter > 0)
    QTimer::singleShot(int(options_.QuitAfter * 1000), this, &QWidget::close);
}

TfrmLumacap::~TfrmLumacap() {
  watch_.reset();
  SaveSettings();
  // The player serves the event loop while its threads end, and from the start of its
  // deletion it is gone for this window: nothing that arrives then (the panel exposed or
  // resized, a key, a click, a timer) may reach it.
  for (QObject *child : findChildren<QObject *>()) child->disconnect(this);
  sldVolume->disconnect(this); // lent to the menus, owned by its action
  for (QTimer *timer : {&figuresTimer_, &videoRefresh_, &audioRefresh_, &fitTimer_}) {
    timer->stop();
    timer->disconnect();
  }
  // The player goes first, its last log lines still reaching the memo; none of its events may
  // reach this half-destroyed window while it waits for its threads.
  ZIVadaru->OnFileOpen = nullptr;
  ZIVadaru->OnOpenFailed = nullptr;
  ZIVadaru->OnState = nullptr;
  ZIVadaru->OnVideoRender = nullptr;
  ZIVadaru->OnHostPicture = nullptr;
  ZIVadaru->OnAudioHook = nullptr;
  ZIVadaru->OnRecordStarted = nullptr;
  ZIVadaru->OnRecordStopped = nullptr;
  ZIVadaru->OnRecordFailed = nullptr;
  // A recording is completed before its input closes, so the file ends where the view did.
  ZIVadaru->StopRecording();
  ZIVadaru.reset();
  FFLogger->SetOnLog(nullptr);
}

void TfrmLumacap::FormCreate() {
  QString version = QString::fromStdString(ZIVadaru->Version());
  SetApplicationTitle(QString("Demo of ZIVadaru %1").arg(version));
  setWindowTitle(QString("Demo of ZIVadaru %1 (Lumacap) - Ovelta").arg(version));
  webAddress_ = ProductWebAddress();
  if (options_.TestSources) SetTestSourcesEnabled(true);
  FillDevices(cboVideoDevices, chkVideo, ccVideo, options_.Video);
  FillDevices(cboAudioDevices, chkAudio, ccAudio, options_.Audio);
  // The address, then one empty line: the next line appended starts a block of its own.
  mmoLog->setPlainText(webAddress_ + "\n");
  btnWebSite->setToolTip(webAddress_);
  // With --start the refusal of the Start says it.
  if (!options_.Start)
    for (const QString &line : missingDevices_) AppendToMemo(line);
}

void TfrmLumacap::StartFromCommandLine() {
  // A device named that is not there is no reason to capture another one instead.
  if (!missingDevices_.isEmpty()) {
    QString text = QString(NotStartedText).arg(missingDevices_.join(" "));
    AppendToMemo(text);
    Panel1->SetCaption(text);
    return;
  }
  btnStartClick();
}

void TfrmLumacap::FillDevices(QComboBox *list, QCheckBox *check, int category,
                              const QString &wanted) {
  FillDeviceItems(list, TCaptureCategory(category));
  if (list->count() > 0) list->setCurrentIndex(0);
  // A device's identity, its friendly name or its label, as the capture input takes them.
  if (!wanted.isEmpty()) {
    int index = FindEntry(list, DevicePrefix(TCaptureCategory(category)) + wanted);
    if (index >= 0)
      list->setCurrentIndex(index);
    else
      missingDevices_ << QString(NoNamedDeviceText).arg(category == ccVideo ? "video" : "audio", wanted);
  }
  check->setEnabled(list->count() > 0);
  check->setChecked(list->count() > 0);
}

QString TfrmLumacap::InputName() const {
  QString name;
  if (chkVideo->isChecked()) name = CurrentEntry(cboVideoDevices);
  if (chkAudio->isChecked() && !CurrentEntry(cboAudioDevices).isEmpty()) {
    if (!name.isEmpty()) name += ":";
    name += CurrentEntry(cboAudioDevices);
  }
  return name;
}

void TfrmLumacap::btnStartClick() {
  if (!ZIVadaru->LibrariesLoaded() && !ZIVadaru->LoadLibraries(ExeDir() + "LibAV")) {
    Panel1->SetCaption(QString::fromStdString(ZIVadaru->LastErrorMessage()));
    return;
  }
  if (!networkAddress_.isEmpty()) {
    StartNetworkStream();
    return;
  }
  QString name = InputName();
  if (name.isEmpty()) {
    QMessageBox::information(this, ApplicationTitle(), NoDeviceText);
    return;
  }
  usedEntries_.clear();
  lostEntries_.clear();
  usedTexts_.clear();
  TakeScreenCastFailure(); // an earlier Start's, not this one's
  for (QComboBox *list : {cboVideoDevices, cboAudioDevices}) {
    QString entry = CurrentEntry(list);
    if (entry.isEmpty() || !(list == cboVideoDevices ? chkVideo : chkAudio)->isChecked()) continue;
    usedEntries_ << entry;
    usedTexts_[entry] = list->currentText();
    if (list == cboAudioDevices) MuteAgainstFeedback(entry, list->currentText());
  }
  ZIVadaru->SetSyncType(2); // the external clock: live devices have no clock of their own
  ZIVadaru->OpenInCallingThread = false;
  // The devices' own settings follow the viewer's options: the capture input takes them.
  QString options = ViewerOptionString;
  for (const QString &entry : usedEntries_)
    if (QString own = deviceOptions_.value(entry); !own.isEmpty()) options += " " + own;
  ZIVadaru->ParseOptions(options.toStdString());
  ZIVadaru->SetInputFormat(CaptureFormatName);
  OpenInPanel(name);
}

void TfrmLumacap::OpenInPanel(const QString &name) {
  // A failed open's text goes; from here on the player's pictures are the panel's.
  Panel1->SetCaption(PanelCaption);
  Panel1->SetPlaying(true);
  firstPictureSeen_ = false;
  uintptr_t window = 0;
  if (Panel1->DrawnByQt()) {
    // The pictures are made for the panel's size; no window is handed over.
    ZIVadaru->HostPictureFormat = THostPictureFormat::RGB32;
    QSize area = Panel1->DeviceSize();
    ZIVadaru->HostWindowResized(area.width(), area.height());
  } else {
    ZIVadaru->HostPictureFormat = THostPictureFormat::None;
    window = uintptr_t(Panel1->winId());
  }
  // The open serves the event loop while the playback it replaces ends: the last reports of
  // that one (its stop, the failure of its own open) arrive inside it and are not this one's.
  opening_ = true;
  int failures = openFailures_;
  bool opened = ZIVadaru->Open(name.toStdString(), window, false);
  opening_ = false;
  if (opened) {
    Panel1->SetCaption(PanelCaption);
    Panel1->SetPlaying(true);
    return;
  }
  // Refused before anything was opened, with or without a report of its own.
  if (openFailures_ == failures) AppendToMemo(QString::fromStdString(ZIVadaru->LastErrorMessage()));
  ShowOpenFailure();
}

void TfrmLumacap::btnStopClick() {
  usedEntries_.clear();
  lostEntries_.clear();
  // The file is completed first: the recording ends with the last picture seen.
  ZIVadaru->StopRecording();
  ZIVadaru->Stop(false);
}

void TfrmLumacap::ZIVadaruFileOpen() {
  AppendToMemo(QString::fromStdString(ZIVadaru->Decoder()->FileInfoText()));
  // At once, not only at the end: a viewer that is killed still shares without the dialog.
  KeepScreenCastToken(*OpenViewerSettings());
}

void TfrmLumacap::ZIVadaruOpenFailed() {
  AppendToMemo(QString::fromStdString(ZIVadaru->LastErrorMessage()));
  openFailures_ += 1;
  if (!opening_) ShowOpenFailure();
}

void TfrmLumacap::ShowOpenFailure() {
  QString error = QString::fromStdString(ZIVadaru->LastErrorMessage());
  Panel1->SetPlaying(false);
  // The picture's place tells why there is none; the desktop portal's reason (a cancelled
  // dialog) says more than the library's code for it.
  std::string portal = TakeScreenCastFailure();
  Panel1->SetCaption(portal.empty() ? error : error + "\n" + QString::fromStdString(portal));
  // Nothing plays that a lost device could stop.
  usedEntries_.clear();
}

void TfrmLumacap::ZIVadaruState(TPlayState state) {
  // A network source's last picture stays while it is opened again; the mark says why.
  if (state == psLost) ConnectionMark->Show();
  if (state == psPlay || state == psStop) ConnectionMark->hide();
  // Repainting the panel removes the last picture.
  if (state == psStop) {
    Panel1->SetPlaying(false);
    // The end of the playback ended its recording too (its notice may still be on the way).
    if (!ZIVadaru->Recording()) ShowRecording(false);
  }
}

void TfrmLumacap::FirstPictureShown() {
  // A little later, so that a moving picture has moved on from its first state.
  if (!options_.Snapshot.isEmpty() && !snapshotTaken_)
    QTimer::singleShot(SnapshotDelayMs, this, &TfrmLumacap::SaveSnapshot);
}

void TfrmLumacap::SaveSnapshot() {
  if (snapshotTaken_) return;
  snapshotTaken_ = true;
  if (!RenderWindow().save(options_.Snapshot, "PNG"))
    AppendToMemo("Could not save the snapshot to " + options_.Snapshot);
}

void TfrmLumacap::btnWebSiteClick() {
  OpenWebSite(this, WebSiteTarget(webAddress_, QApplication::applicationFilePath()),
              [this](const QString &text) { ShowWebSiteFailure(text); });
}

void TfrmLumacap::ShowWebSiteFailure(const QString &text) {
  AppendToMemo(text);
  QMessageBox::information(this, ApplicationTitle(), text);
}

void TfrmLumacap::AppendToMemo(const QString &text) { mmoLog->AppendLine(text); }

void TfrmLumacap::CreateLogActions() {
  actClearLog = new QAction("Clear Log", this);
  connect(actClearLog, &QAction::triggered, mmoLog, &QPlainTextEdit::clear);
  actCopyLog = new QAction("Copy Log", this);
  connect(actCopyLog, &QAction::triggered, this,
          [this] { QApplication::clipboard()->setText(mmoLog->toPlainText()); });
  actSaveLog = new QAction("Save Log...", this);
  connect(actSaveLog, &QAction::triggered, this, &TfrmLumacap::SaveLog);
  mmoLog->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(mmoLog, &QWidget::customContextMenuRequested, this, &TfrmLumacap::ShowLogMenu);
}

void TfrmLumacap::ShowLogMenu(const QPoint &position) {
  // The text box's own entries (copy the selection, select all) and the log's.
  std::unique_ptr<QMenu> menu(mmoLog->createStandardContextMenu(position));
  menu->addSeparator();
  menu->addActions({actClearLog, actCopyLog, actSaveLog});
  menu->exec(mmoLog->viewport()->mapToGlobal(position));
}

void TfrmLumacap::SaveLog() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // The dialog shows a folder that is not there as the working folder of the process.
  if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
  QString suggested = QDir(folder).filePath(
      "lumacap-" + QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss") + ".log");
  QString file = QFileDialog::getSaveFileName(this, "Save Log", suggested,
                                              "Log files (*.log *.txt);;All files (*)");
  if (file.isEmpty()) return;
  QSaveFile out(file);
  QByteArray text = mmoLog->toPlainText().toUtf8() + "\n";
  if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit()) {
    AppendToMemo(QString(LogNotSavedText).arg(file, out.errorString()));
    return;
  }
  AppendToMemo(QString(LogSavedText).arg(file));
}

void TfrmLumacap::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  LayOut();
}

void TfrmLumacap::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  fitChecks_ = 0;
  fitWaits_ = 0;
  fitTimer_.start();
}

void TfrmLumacap::FitWindowOnScreen() {
  if (fullScreen_ || isMaximized() || !isVisible()) return;
  QRect inner = geometry(), outer = frameGeometry();
  QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                 outer.bottom() - inner.bottom());
  QRect fitted = FitOnScreen(inner, frame, screen()->availableGeometry(), minimumSize());
  if (fitted != inner) setGeometry(fitted);
}

void TfrmLumacap::LayOut() {
  if (fullScreen_) {
    Panel1->setGeometry(rect());
    return;
  }
  TWindowPlaces p = PlaceControls(size(), levelWidth_);
  btnStart->setGeometry(p.Start);
  btnStop->setGeometry(p.Stop);
  btnWebSite->setGeometry(p.WebSite);
  cboLogLevel->setGeometry(p.LogLevel);
  chkVideo->setGeometry(p.VideoCheck);
  cboVideoDevices->setGeometry(p.VideoList);
  chkAudio->setGeometry(p.AudioCheck);
  cboAudioDevices->setGeometry(p.AudioList);
  Panel1->setGeometry(p.Panel);
  mmoLog->setGeometry(p.Log);
}

} // namespace ziv
