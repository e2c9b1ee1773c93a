// host-drawn FILE [PICTURES]: plays FILE and paints its pictures in a QWidget, with the
// player's host-drawn output in RGB32. With PICTURES it quits once it has painted that many
// and prints "painted: N" (for a run without a screen: QT_QPA_PLATFORM=offscreen).
//
// What joins the player to Qt here:
// - HostPictureFormat = RGB32 before Open, and no window handle: the player makes no window;
// - OnHostPicture runs on the player's play thread: it keeps the picture and asks for a
//   repaint with a queued call, nothing more (it must not wait for this thread);
// - paintEvent wraps the picture's pixels in a QImage without a copy and draws it at (0, 0):
//   it is already the widget's size, the video in its rectangle and the background around;
// - resizeEvent tells the player the widget's size in device pixels.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QResizeEvent>
#include <QWidget>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "binding/MyUtils.h"
#include "log/FFLog.h"
#include "player/FFPlay.h"

class PictureWidget : public QWidget {
public:
  explicit PictureWidget(int quitAfter) : quitAfter_(quitAfter) {
    setWindowTitle("Lumamedia host-drawn");
    setAttribute(Qt::WA_OpaquePaintEvent); // every pixel is painted: Qt need not clear first
    resize(640, 360);
    player_.SetName("player");
    player_.HostPictureFormat = ziv::THostPictureFormat::RGB32;
    player_.OnHostPicture = [this](ziv::TFFBaseComponent *, std::shared_ptr<const ziv::THostPicture> p) {
      {
        std::lock_guard guard(lock_);
        picture_ = std::move(p);
      }
      QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
    };
    player_.OnOpenFailed = [this](ziv::TFFBaseComponent *) {
      std::fprintf(stderr, "host-drawn: %s\n", player_.LastErrorMessage().c_str());
      QApplication::exit(1);
    };
  }

  bool Open(const QString &file) {
    if (!player_.LibrariesLoaded() && !player_.LoadLibraries("")) {
      std::fprintf(stderr, "host-drawn: %s\n", player_.LastErrorMessage().c_str());
      return false;
    }
    TellSize(size());
    // No window handle: the pictures come to OnHostPicture.
    if (player_.Open(file.toStdString(), 0, false)) return true;
    std::fprintf(stderr, "host-drawn: %s\n", player_.LastErrorMessage().c_str());
    return false;
  }

protected:
  void paintEvent(QPaintEvent *) override {
    std::shared_ptr<const ziv::THostPicture> p;
    {
      std::lock_guard guard(lock_);
      p = picture_;
    }
    QPainter painter(this);
    if (!p || p->Format != ziv::THostPictureFormat::RGB32) {
      painter.fillRect(rect(), Qt::black);
      return;
    }
    // The pixels stay valid while p is held: the image borrows them.
    QImage image(p->Data[0], p->Width, p->Height, p->LineSize[0], QImage::Format_RGB32);
    image.setDevicePixelRatio(devicePixelRatioF());
    painter.drawImage(QPointF(0, 0), image);
    // Until the widget's new size has reached the player, a picture may be smaller.
    painter.fillRect(QRectF(p->Width / devicePixelRatioF(), 0, width(), height()), Qt::black);
    painter.fillRect(QRectF(0, p->Height / devicePixelRatioF(), width(), height()), Qt::black);
    if (p->NewPicture && ++painted_ == quitAfter_) {
      std::printf("painted: %d\n", painted_);
      QApplication::quit();
    }
  }
  void resizeEvent(QResizeEvent *event) override { TellSize(event->size()); }

private:
  void TellSize(QSize size) {
    qreal ratio = devicePixelRatioF();
    player_.HostWindowResized(int(size.width() * ratio), int(size.height() * ratio));
  }

  int quitAfter_;
  int painted_ = 0;
  std::mutex lock_;
  std::shared_ptr<const ziv::THostPicture> picture_;
  // Last: destroyed first, so no picture arrives for a widget that is going.
  ziv::TZIVadaru player_;
};

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: host-drawn FILE [PICTURES]\n");
    return 2;
  }
  QApplication app(argc, argv);
  // Qt takes the user's locale; the media libraries must keep reading "0.5" as a number.
  std::setlocale(LC_NUMERIC, "C");
  // The player's events (OnOpenFailed here) are handed to the main thread: Qt's loop runs them.
  ziv::SetMainThreadWakeHook([&app] {
    QMetaObject::invokeMethod(&app, [] { ziv::CheckSynchronize(); }, Qt::QueuedConnection);
  });
  ziv::SetProcessMessagesHook(
      [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); });
  ziv::TFFLogger logger;
  logger.SetOnLog([](const ziv::TFFBaseComponent *, int, ziv::TLogLevel level, const std::string &line) {
    if (level <= ziv::llWarning) std::fprintf(stderr, "%s\n", line.c_str());
  });

  int result = 1;
  {
    PictureWidget widget(argc > 2 ? std::atoi(argv[2]) : 0);
    widget.show();
    if (widget.Open(QString::fromLocal8Bit(argv[1]))) result = app.exec();
  }
  ziv::SetMainThreadWakeHook(nullptr);
  ziv::SetProcessMessagesHook(nullptr);
  return result;
}
