#include "app/ConnectionMark.h"

#include <QEvent>
#include <algorithm>

namespace ziv {

namespace {
constexpr int Margin = 6, Padding = 4;
} // namespace

TConnectionMark::TConnectionMark(QWidget *panel) : QLabel(panel) {
  if (panel->testAttribute(Qt::WA_NativeWindow)) {
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_DontCreateNativeAncestors);
  }
  setAutoFillBackground(true);
  QPalette colours = palette();
  // Amber on dark: a warning, not an error, and readable over any picture.
  colours.setColor(QPalette::Window, QColor(16, 16, 16));
  colours.setColor(QPalette::WindowText, QColor(255, 192, 64));
  setPalette(colours);
  QFont face = font();
  face.setPixelSize(11);
  face.setBold(true);
  setFont(face);
  setMargin(Padding);
  setTextFormat(Qt::PlainText);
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
  move(Margin, std::max(0, parentWidget()->height() - height() - Margin));
}

bool TConnectionMark::eventFilter(QObject *watched, QEvent *event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) PlaceAtBottom();
  return QLabel::eventFilter(watched, event);
}

} // namespace ziv
