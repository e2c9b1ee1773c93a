#include "app/PanelMessage.h"
#include "app/OverlayLabel.h"

#include <QEvent>
#include <algorithm>

namespace ziv {

namespace {
constexpr int Margin = 6;
} // namespace

TPanelMessage::TPanelMessage(QWidget *panel) : QLabel(panel) {
  StyleOverlayLabel(*this, panel, QColor(240, 240, 240));
  QFont face = font();
  face.setPixelSize(13);
  face.setBold(true);
  setFont(face);
  hide_.setSingleShot(true);
  connect(&hide_, &QTimer::timeout, this, &QWidget::hide);
  panel->installEventFilter(this);
  hide();
}

void TPanelMessage::Show(const QString &text, int milliseconds) {
  setText(text);
  adjustSize();
  PlaceAtTop();
  show();
  raise();
  hide_.start(milliseconds);
}

void TPanelMessage::PlaceAtTop() {
  // At the top right: the figures keep the top left corner, the connection's mark the bottom.
  int x = std::max(0, parentWidget()->width() - width() - Margin);
  move(x, Margin);
}

bool TPanelMessage::eventFilter(QObject *watched, QEvent *event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) PlaceAtTop();
  return QLabel::eventFilter(watched, event);
}

} // namespace ziv
