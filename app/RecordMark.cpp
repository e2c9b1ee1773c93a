#include "app/RecordMark.h"

#include <algorithm>

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

namespace ziv {

namespace {
// The time changes each second; a quarter of one keeps the display within that of the truth.
constexpr int TickMs = 250;
constexpr int Margin = 6, Padding = 4, DotSize = 10;
} // namespace

QString RecordingTimeText(int64_t milliseconds) {
  int64_t seconds = std::max<int64_t>(milliseconds, 0) / 1000;
  int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (h > 0) return QString("%1:%2:%3").arg(h).arg(m, 2, 10, QChar('0')).arg(s, 2, 10, QChar('0'));
  return QString("%1:%2").arg(m).arg(s, 2, 10, QChar('0'));
}

TRecordMark::TRecordMark(QWidget *panel) : QWidget(panel) {
  // Over a panel SDL draws into, a window of its own inside the panel's, as the figures have:
  // X clips the player's drawing around it. Over one Qt paints, Qt paints it after the panel.
  if (panel->testAttribute(Qt::WA_NativeWindow)) {
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_DontCreateNativeAncestors);
  }
  setAttribute(Qt::WA_OpaquePaintEvent);
  QFont face("Monospace");
  face.setStyleHint(QFont::TypeWriter);
  face.setPixelSize(11);
  face.setBold(true);
  setFont(face);
  // Wide enough for hours of recording, so the mark does not shift as the time grows.
  QFontMetrics metrics(face);
  int height = std::max(metrics.height(), DotSize) + 2 * Padding;
  int textWidth = metrics.horizontalAdvance("00:00:00");
  setFixedSize(Padding + DotSize + Padding + textWidth + Padding, height);
  ticks_.setInterval(TickMs);
  connect(&ticks_, &QTimer::timeout, this, &TRecordMark::Tick);
  panel->installEventFilter(this);
  hide();
}

void TRecordMark::Start() {
  elapsed_.start();
  Tick();
  PlaceInCorner();
  show();
  raise();
  ticks_.start();
}

void TRecordMark::Stop() {
  ticks_.stop();
  hide();
}

void TRecordMark::Tick() {
  QString text = RecordingTimeText(elapsed_.elapsed());
  if (text == text_) return;
  text_ = text;
  update();
}

void TRecordMark::PlaceInCorner() {
  move(std::max(0, parentWidget()->width() - width() - Margin), Margin);
}

bool TRecordMark::eventFilter(QObject *watched, QEvent *event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) PlaceInCorner();
  return QWidget::eventFilter(watched, event);
}

void TRecordMark::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(16, 16, 16));
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(DotColour());
  painter.drawEllipse(QRect(Padding, (height() - DotSize) / 2, DotSize, DotSize));
  painter.setPen(QColor(240, 240, 240));
  QRect textArea = rect().adjusted(Padding + DotSize + Padding, 0, -Padding, 0);
  painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter, text_);
}

} // namespace ziv
