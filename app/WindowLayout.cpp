#include "app/WindowLayout.h"

#include <algorithm>

namespace ziv {

namespace {

// The first layout: the picture's column (left), the log's (right) and the band of buttons
// and device lists above the picture.
constexpr int Margin = 8, Gap = 6, RightMargin = 10, TopBand = 88;
constexpr int PanelDesignWidth = 361, LogDesignWidth = 275;
constexpr int FirstLevelWidth = 57;
constexpr int ListLeft = 102;
// Below these a device list no longer shows a device's name, a log line is a word a row, and
// the picture is too small to tell anything by.
constexpr int ListMinWidth = 150, LogMinWidth = 90, PanelMinHeight = 140;

int LevelWidth(int levelWidth) { return std::max(levelWidth, FirstLevelWidth); }

// The picture's column is at least as wide as the band above it.
int PanelMinWidth(int levelWidth) {
  return std::max(234 + LevelWidth(levelWidth), ListLeft + ListMinWidth) - Margin;
}

} // namespace

TWindowPlaces PlaceControls(QSize area, int levelWidth) {
  int panelWidth = PanelDesignWidth, logWidth = LogDesignWidth;
  int extra = area.width() - DesignWidth;
  if (extra >= 0) {
    panelWidth += extra;
  } else {
    // Each column gives up its share of what is missing, until one reaches its least.
    int missing = -extra, both = PanelDesignWidth + LogDesignWidth;
    panelWidth -= missing * PanelDesignWidth / both;
    logWidth = both - missing - panelWidth;
    if (int least = PanelMinWidth(levelWidth); panelWidth < least) {
      logWidth -= least - panelWidth;
      panelWidth = least;
    }
    if (logWidth < LogMinWidth) {
      panelWidth -= LogMinWidth - logWidth;
      logWidth = LogMinWidth;
    }
  }
  int below = area.height() - TopBand - Margin;
  TWindowPlaces p;
  p.Start = QRect(8, 8, 75, 25);
  p.Stop = QRect(82, 8, 75, 25);
  p.WebSite = QRect(156, 8, 75, 25);
  p.LogLevel = QRect(234, 10, LevelWidth(levelWidth), 21);
  p.VideoCheck = QRect(16, 40, 80, 17);
  p.AudioCheck = QRect(16, 63, 80, 17);
  p.VideoList = QRect(ListLeft, 38, Margin + panelWidth - ListLeft, 21);
  p.AudioList = QRect(ListLeft, 61, Margin + panelWidth - ListLeft, 21);
  p.Panel = QRect(Margin, TopBand, panelWidth, below);
  p.Log = QRect(Margin + panelWidth + Gap, Margin, logWidth, area.height() - 2 * Margin);
  return p;
}

QSize MinimumWindowSize(int levelWidth) {
  return QSize(Margin + PanelMinWidth(levelWidth) + Gap + LogMinWidth + RightMargin,
               TopBand + PanelMinHeight + Margin);
}

QRect FitOnScreen(QRect geometry, QMargins frame, QRect available, QSize minimum) {
  QSize room(available.width() - frame.left() - frame.right(), available.height() - frame.top() - frame.bottom());
  QSize size = geometry.size().boundedTo(room).expandedTo(minimum);
  // The frame's top left corner inside the area, and as much of the rest as fits.
  int right = available.right() + 1 - frame.right() - size.width();
  int bottom = available.bottom() + 1 - frame.bottom() - size.height();
  int x = std::max(std::min(geometry.x(), right), available.left() + frame.left());
  int y = std::max(std::min(geometry.y(), bottom), available.top() + frame.top());
  return QRect(QPoint(x, y), size);
}

} // namespace ziv
