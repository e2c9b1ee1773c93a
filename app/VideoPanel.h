#pragma once
// The panel the pictures are shown in. On X11 the player's SDL output draws into the panel's
// native X11 window, whose id it is handed, and Qt paints the panel (background and caption)
// only while no playback owns it. Where no window can be handed to another drawer (Wayland),
// the player hands each picture over and Qt paints it.
#include <QWidget>
#include <atomic>
#include <memory>
#include <mutex>

#include "player/HostPicture.h"

namespace ziv {

class TVideoPanel : public QWidget {
  Q_OBJECT
public:
  TVideoPanel(QWidget *parent, bool drawnByQt);
  void SetCaption(const QString &caption);
  QString Caption() const { return caption_; }
  // While a playback draws into the window, Qt keeps its hands off it.
  void SetPlaying(bool playing);
  bool Playing() const { return playing_; }
  // Qt paints the pictures (the player's host-drawn output), not SDL.
  bool DrawnByQt() const { return drawnByQt_; }
  // Keeps the newest picture for the next paint and asks for one. Any thread (the player's
  // play thread); it never waits for the GUI thread.
  void TakePicture(std::shared_ptr<const THostPicture> picture);
  // The picture painted last or about to be; none before the first or after Stop.
  std::shared_ptr<const THostPicture> Picture() const;
  // The size in device pixels, the units of the X window and of the pictures.
  QSize DeviceSize() const;

signals:
  void Resized(int width, int height);
  void Exposed();
  // A double click with the first button; a request for the menu at a global position (by
  // the mouse or the keyboard).
  void DoubleClicked();
  void MenuRequested(const QPoint &globalPosition);

protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  QPaintEngine *paintEngine() const override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void contextMenuEvent(QContextMenuEvent *event) override;
  // The Menu key opens the menu, at the panel's middle (the window's Shift+F10 does too).
  void keyPressEvent(QKeyEvent *event) override;
  void focusInEvent(QFocusEvent *event) override;
  void focusOutEvent(QFocusEvent *event) override;

private:
  void PaintPicture();

  const bool drawnByQt_;
  QString caption_;
  bool playing_ = false;
  // The newest picture, shared with the play thread (a leaf lock).
  mutable std::mutex pictureLock_;
  std::shared_ptr<const THostPicture> picture_;
  // A repaint has been asked for and not yet made: a GUI thread that falls behind gets one
  // request, not one per picture.
  std::atomic<bool> repaintAsked_{false};
};

} // namespace ziv
