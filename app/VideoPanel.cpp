#include "app/VideoPanel.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QImage>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

namespace ziv {

namespace {

// Around the picture, until the player's next one fills a panel that has grown; the player's
// own background colour.
const QColor PictureBackground(0, 0, 0);

} // namespace

TVideoPanel::TVideoPanel(QWidget *parent, bool drawnByQt) : QWidget(parent), drawnByQt_(drawnByQt) {
  if (!drawnByQt_) {
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_DontCreateNativeAncestors);
  }
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAutoFillBackground(false);
  // Its menu holds what no other control reaches: a keyboard alone must get there too.
  setFocusPolicy(Qt::StrongFocus);
}

void TVideoPanel::SetCaption(const QString &caption) {
  caption_ = caption;
  update();
}

void TVideoPanel::SetPlaying(bool playing) {
  playing_ = playing;
  // A new playback starts from an empty panel; a stopped one leaves no picture behind.
  {
    std::lock_guard guard(pictureLock_);
    picture_.reset();
  }
  // Painting through Qt would draw over the player's pictures.
  if (!drawnByQt_) setAttribute(Qt::WA_PaintOnScreen, playing);
  update();
}

void TVideoPanel::TakePicture(std::shared_ptr<const THostPicture> picture) {
  {
    std::lock_guard guard(pictureLock_);
    picture_ = std::move(picture);
  }
  if (repaintAsked_.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        repaintAsked_ = false;
        update();
      },
      Qt::QueuedConnection);
}

std::shared_ptr<const THostPicture> TVideoPanel::Picture() const {
  std::lock_guard guard(pictureLock_);
  return picture_;
}

QSize TVideoPanel::DeviceSize() const {
  // Qt's sizes are in its own scaled units (QT_SCALE_FACTOR, the screen's scale).
  qreal ratio = devicePixelRatioF();
  return QSize(qRound(width() * ratio), qRound(height() * ratio));
}

QPaintEngine *TVideoPanel::paintEngine() const {
  return playing_ && !drawnByQt_ ? nullptr : QWidget::paintEngine();
}

void TVideoPanel::paintEvent(QPaintEvent *) {
  if (playing_ && drawnByQt_) {
    PaintPicture();
    return;
  }
  if (playing_) {
    emit Exposed();
    return;
  }
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  p.setPen(palette().windowText().color());
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, caption_);
  // Where the keyboard is: SDL's pictures leave no room for this while they play.
  if (hasFocus()) {
    p.setPen(QPen(palette().highlight().color(), 1, Qt::DotLine));
    p.drawRect(rect().adjusted(2, 2, -3, -3));
  }
}

void TVideoPanel::PaintPicture() {
  QPainter p(this);
  // Held while it is painted: the picture stays valid as long as a pointer to it is kept.
  std::shared_ptr<const THostPicture> picture = Picture();
  if (!picture || picture->Format != THostPictureFormat::RGB32 || !picture->Data[0]) {
    p.fillRect(rect(), PictureBackground);
    return;
  }
  // The player's bytes as they are, one device pixel each: the picture is made for the
  // panel's size in device pixels, its video already placed in it.
  QImage image(picture->Data[0], picture->Width, picture->Height, picture->LineSize[0],
               QImage::Format_RGB32);
  image.setDevicePixelRatio(devicePixelRatioF());
  p.drawImage(QPointF(0, 0), image);
  // A panel that grew since the picture was made: the rest until the next one.
  QRegion rest = QRegion(rect()).subtracted(QRect(QPoint(0, 0), image.deviceIndependentSize().toSize()));
  for (const QRect &r : rest) p.fillRect(r, PictureBackground);
}

void TVideoPanel::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  QSize size = DeviceSize();
  emit Resized(size.width(), size.height());
}

void TVideoPanel::mouseDoubleClickEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton) emit DoubleClicked();
}

void TVideoPanel::contextMenuEvent(QContextMenuEvent *event) {
  // From the keyboard the pointer may be anywhere: the menu opens over the panel.
  if (event->reason() == QContextMenuEvent::Keyboard)
    emit MenuRequested(mapToGlobal(rect().center()));
  else
    emit MenuRequested(event->globalPos());
}

void TVideoPanel::keyPressEvent(QKeyEvent *event) {
  if (event->key() != Qt::Key_Menu) {
    QWidget::keyPressEvent(event);
    return;
  }
  event->accept();
  emit MenuRequested(mapToGlobal(rect().center()));
}

void TVideoPanel::focusInEvent(QFocusEvent *event) {
  QWidget::focusInEvent(event);
  update();
}

void TVideoPanel::focusOutEvent(QFocusEvent *event) {
  QWidget::focusOutEvent(event);
  update();
}

} // namespace ziv
