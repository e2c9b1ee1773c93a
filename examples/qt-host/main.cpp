// qt-host [FILE]: a Qt window with the player TZIVadaru inside it. "Open..." picks a file,
// "Pause" pauses and resumes, the slider shows the position and seeks when dragged.
//
// Three things join the player to Qt:
// - the player draws through SDL into an X11 window: a widget with a native window of its
//   own, whose id goes to Open, and which Qt never paints over;
// - the player's events (opened, state, position) come to the main thread through a queue of
//   handed-over calls; two hooks let Qt's event loop run them;
// - X11 tells the player nothing of its window's size: the widget does.
#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QResizeEvent>
#include <QSlider>
#include <QVBoxLayout>
#include <QWidget>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "binding/MyUtils.h"
#include "log/FFLog.h"
#include "player/FFPlay.h"

// The area the player draws into.
class VideoArea : public QWidget {
public:
  explicit VideoArea(QWidget *parent) : QWidget(parent) {
    setAttribute(Qt::WA_NativeWindow);          // an X11 window of its own
    setAttribute(Qt::WA_PaintOnScreen);         // Qt does not paint it...
    setAttribute(Qt::WA_NoSystemBackground);    // ...nor clears it
    setMinimumSize(320, 180);
  }
  std::function<void(int, int)> Resized;
  std::function<void()> Exposed;

protected:
  QPaintEngine *paintEngine() const override { return nullptr; }
  void resizeEvent(QResizeEvent *event) override {
    if (Resized) Resized(event->size().width(), event->size().height());
  }
  void paintEvent(QPaintEvent *) override {
    if (Exposed) Exposed();
  }
};

class PlayerWindow : public QWidget {
public:
  PlayerWindow() {
    setWindowTitle("Lumamedia Qt host");
    auto *video = new VideoArea(this);
    auto *open = new QPushButton("Open...", this);
    pause_ = new QPushButton("Pause", this);
    slider_ = new QSlider(Qt::Horizontal, this);
    auto *controls = new QHBoxLayout;
    controls->addWidget(open);
    controls->addWidget(pause_);
    controls->addWidget(slider_, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(video, 1);
    layout->addLayout(controls);
    resize(640, 420);
    videoWindow_ = video->winId();
    player_.SetName("player"); // names it in the log lines

    video->Resized = [this](int width, int height) { player_.HostWindowResized(width, height); };
    video->Exposed = [this] { player_.HostWindowExposed(); };

    // The player's events, all on this (the main) thread.
    player_.OnFileOpen = [this](ziv::TFFBaseComponent *, int64_t duration, int, int, int &, int &) {
      // Durations and positions are microseconds; the slider counts milliseconds.
      slider_->setRange(0, duration > 0 ? int(duration / 1000) : 0);
    };
    player_.OnOpenFailed = [this](ziv::TFFBaseComponent *) {
      setWindowTitle("Could not open: " + QString::fromStdString(player_.LastErrorMessage()));
    };
    player_.OnState = [this](ziv::TFFBaseComponent *, ziv::TPlayState state) {
      pause_->setText(state == ziv::psPause ? "Resume" : "Pause");
    };
    player_.OnPosition = [this](ziv::TFFBaseComponent *, int64_t position) {
      if (!slider_->isSliderDown()) slider_->setValue(int(position / 1000));
    };

    connect(open, &QPushButton::clicked, this, [this] {
      QString file = QFileDialog::getOpenFileName(this, "Open a media file");
      if (!file.isEmpty()) Open(file);
    });
    connect(pause_, &QPushButton::clicked, this, [this] { player_.TogglePause(); });
    // Seek when the handle is let go, or when a click beside it moves it by ten seconds.
    // SeekTo takes microseconds; 0: no special seek flags; false: do not wait for the seek.
    slider_->setPageStep(10000);
    auto seek = [this] { player_.SeekTo(0, false, int64_t(slider_->sliderPosition()) * 1000); };
    connect(slider_, &QSlider::sliderReleased, this, seek);
    connect(slider_, &QSlider::actionTriggered, this, [seek](int action) {
      if (action != QAbstractSlider::SliderMove) seek();
    });
  }

  void Open(const QString &file) {
    // The libraries (FFmpeg, SDL2) are loaded once, from the system's library folders.
    if (!player_.LibrariesLoaded() && !player_.LoadLibraries("")) {
      setWindowTitle(QString::fromStdString(player_.LastErrorMessage()));
      return;
    }
    setWindowTitle(file);
    // Returns at once: OnFileOpen or OnOpenFailed tell how the open went.
    player_.Open(file.toStdString(), videoWindow_, false);
  }

private:
  QPushButton *pause_;
  QSlider *slider_;
  WId videoWindow_;
  // Declared last, so destroyed first: the player stops drawing before its window goes.
  ziv::TZIVadaru player_;
};

int main(int argc, char **argv) {
  // The player draws into X11 windows (under Wayland: XWayland).
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "xcb", 1);
  QApplication app(argc, argv);
  // Qt takes the user's locale; the media libraries must keep reading "0.5" as a number.
  std::setlocale(LC_NUMERIC, "C");

  // Calls handed to the main thread wake Qt's loop, which runs them...
  ziv::SetMainThreadWakeHook([&app] {
    QMetaObject::invokeMethod(&app, [] { ziv::CheckSynchronize(); }, Qt::QueuedConnection);
  });
  // ...and while the player waits on the main thread (in Open or Stop) the window stays alive.
  ziv::SetProcessMessagesHook(
      [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); });

  ziv::TFFLogger logger;
  logger.SetOnLog([](const ziv::TFFBaseComponent *, int, ziv::TLogLevel, const std::string &line) {
    std::fprintf(stderr, "%s\n", line.c_str());
  });

  int result;
  {
    PlayerWindow window;
    window.show();
    if (argc > 1) window.Open(QString::fromLocal8Bit(argv[1]));
    result = app.exec();
  }
  // No more calls into Qt once the window is gone.
  ziv::SetMainThreadWakeHook(nullptr);
  ziv::SetProcessMessagesHook(nullptr);
  return result;
}
