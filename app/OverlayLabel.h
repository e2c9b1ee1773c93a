#pragma once
// The look the short texts over the picture share (the figures, messages, the connection's
// mark): light text on a dark box, readable over any picture.
#include <QColor>
#include <QLabel>

namespace ziv {

// Space between a box's text and its edge.
inline constexpr int OverlayPadding = 4;

// Makes label a box over panel with that text colour. Over a panel SDL draws into, the box
// is a window of its own inside the panel's, since X clips the player's drawing around child
// windows; over one Qt paints, Qt paints it after the panel.
void StyleOverlayLabel(QLabel &label, QWidget *panel, QColor text);

} // namespace ziv
