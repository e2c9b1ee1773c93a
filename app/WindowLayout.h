#pragma once
// Where the window's controls go for a given client area. At the design size (660 x 407)
// every control has its first place; a larger window gives the picture the width and both
// the picture and the log the height, a smaller one takes it from the picture and the log
// alike, down to a minimum at which each control still shows whole and apart from the others.
// The sizes are Qt's own units (96 dots per inch times the scale factor).
#include <QMargins>
#include <QRect>
#include <QSize>

namespace ziv {

inline constexpr int DesignWidth = 660, DesignHeight = 407;

struct TWindowPlaces {
  QRect Start, Stop, WebSite, LogLevel, VideoCheck, VideoList, AudioCheck, AudioList, Panel, Log;
};

// `levelWidth`: what the log-level list needs to show its longest entry whole, at least its
// first width.
TWindowPlaces PlaceControls(QSize area, int levelWidth);
QSize MinimumWindowSize(int levelWidth);

// A window's geometry (its client area) moved and shrunk so that, with the window manager's
// frame around it, it lies inside the screen's available area; never below `minimum`.
QRect FitOnScreen(QRect geometry, QMargins frame, QRect available, QSize minimum);

} // namespace ziv
