#pragma once
// The panel the player draws into: a native X11 window whose id is handed to the player.
// Qt paints it (background and caption) only while no playback owns it.
#include <QWidget>

namespace ziv {

class TVideoPanel : public QWidget {
  Q_OBJECT
public:
  explicit TVideoPanel(QWidget *parent);
  void SetCaption(const QString &caption);
  QString Caption() const { return caption_; }
  // While a playback draws into the window, Qt keeps its hands off it.
  void SetPlaying(bool playing);
  bool Playing() const { return playing_; }

signals:
  // The new size in device pixels, the units of the X window.
  void Resized(int width, int height);
  void Exposed();
  // A double click with the first button; a request for the menu at a global position.
  void DoubleClicked();
  void MenuRequested(const QPoint &globalPosition);

protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  QPaintEngine *paintEngine() const override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void contextMenuEvent(QContextMenuEvent *event) override;

private:
  QString caption_;
  bool playing_ = false;
};

} // namespace ziv
