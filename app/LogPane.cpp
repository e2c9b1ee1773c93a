#include "app/LogPane.h"

#include <QScrollBar>

namespace ziv {

TLogPane::TLogPane(QWidget *parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  // Log lines carry a long prefix (time, thread, sender, level): they wrap at the pane's
  // width, so the message itself is readable without scrolling sideways.
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  QScrollBar *bar = verticalScrollBar();
  connect(bar, &QScrollBar::rangeChanged, this, [this] { KeepAtEnd(); });
  connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
    if (!moving_) followEnd_ = value >= bar->maximum();
  });
}

void TLogPane::AppendLine(const QString &text) {
  appendPlainText(text);
  KeepAtEnd();
}

void TLogPane::KeepAtEnd() {
  if (!followEnd_) return;
  QScrollBar *bar = verticalScrollBar();
  moving_ = true;
  bar->setValue(bar->maximum());
  moving_ = false;
}

} // namespace ziv
