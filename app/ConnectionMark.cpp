/*
 * Keeps a hidden label at the panel's bottom left, placed anew when shown and whenever the panel
 * is resized.
 */
#include "app/ConnectionMark.h"
#include "app/OverlayLabel.h"

#include <QEvent>
#include <algorithm>

namespace ziv {

namespace {
constexpr int Margin = 6;
} // namespace

TConnectionMark::TConnectionMark(QWidget *panel) : QLabel(panel) {
  // Amber: a warning, not an error.
  StyleOverlayLabel(*this, panel, QColor(255, 192, 64));
  QFont face = font();
  face.setPixelSize(11);
  face.setBold(true);
  setFont(face);
  setText(ConnectionLostMarkText);
  adjustSize();
  panel->installEventFilter(this);
  hide();
}

void TConnectionMark::Show() {
  PlaceAtBottom();
  show();
  raise();
}

void TConnectionMark::PlaceAtBottom() {
  // A panel 100 high and a label 15 high give y = 79; a panel too low for both gives 0, so the
  // text's top stays in view.
  move(Margin, std::max(0, parentWidget()->height() - height() - Margin));
}

bool TConnectionMark::eventFilter(QObject *watched, QEvent *event) {
  // Qt sends the resize event after the panel has its new size, so height() is already current
  // here.
  if (watched == parentWidget() && event->type() == QEvent::Resize) PlaceAtBottom();
  return QLabel::eventFilter(watched, event);
}

} // namespace ziv
