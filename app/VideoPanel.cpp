#include "app/VideoPanel.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

namespace ziv {

TVideoPanel::TVideoPanel(QWidget *parent) : QWidget(parent) {
  setAttribute(Qt::WA_NativeWindow);
  setAttribute(Qt::WA_DontCreateNativeAncestors);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAutoFillBackground(false);
}

void TVideoPanel::SetCaption(const QString &caption) {
  caption_ = caption;
  update();
}

void TVideoPanel::SetPlaying(bool playing) {
  playing_ = playing;
  // Painting through Qt would draw over the player's pictures.
  setAttribute(Qt::WA_PaintOnScreen, playing);
  update();
}

QPaintEngine *TVideoPanel::paintEngine() const {
  return playing_ ? nullptr : QWidget::paintEngine();
}

void TVideoPanel::paintEvent(QPaintEvent *) {
  if (playing_) {
    emit Exposed();
    return;
  }
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  p.setPen(palette().windowText().color());
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, caption_);
}

void TVideoPanel::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  // The player draws into the X window, whose size is in device pixels; Qt's sizes are in
  // its own scaled units (QT_SCALE_FACTOR, the screen's scale).
  qreal ratio = devicePixelRatioF();
  emit Resized(qRound(event->size().width() * ratio), qRound(event->size().height() * ratio));
}

} // namespace ziv

namespace ziv {

void TVideoPanel::mouseDoubleClickEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton) emit DoubleClicked();
}

void TVideoPanel::contextMenuEvent(QContextMenuEvent *event) { emit MenuRequested(event->globalPos()); }

} // namespace ziv
