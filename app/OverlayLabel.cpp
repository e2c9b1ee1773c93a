#include "app/OverlayLabel.h"

namespace ziv {

void StyleOverlayLabel(QLabel &label, QWidget *panel, QColor text) {
  if (panel->testAttribute(Qt::WA_NativeWindow)) {
    label.setAttribute(Qt::WA_NativeWindow);
    label.setAttribute(Qt::WA_DontCreateNativeAncestors);
  }
  label.setAutoFillBackground(true);
  QPalette colours = label.palette();
  colours.setColor(QPalette::Window, QColor(16, 16, 16));
  colours.setColor(QPalette::WindowText, text);
  label.setPalette(colours);
  label.setMargin(OverlayPadding);
  label.setTextFormat(Qt::PlainText);
}

} // namespace ziv
