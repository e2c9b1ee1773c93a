#pragma once
// The sign of a running recording over the picture: a red dot and the time recorded so far, in
// the panel's top right corner. Like the figures, over a panel SDL draws into a small native
// window inside the panel's: the drawing never covers it. It never gets into a saved
// picture or the recording.
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>

namespace ziv {

// The time shown: "0:07", "12:34", "1:02:03".
QString RecordingTimeText(int64_t milliseconds);

class TRecordMark : public QWidget {
  Q_OBJECT
public:
  explicit TRecordMark(QWidget *panel);
  // Shows the mark counting from zero; Stop hides it.
  void Start();
  void Stop();
  QString Text() const { return text_; }
  // The red of the dot, for those who look for it on the screen.
  static QColor DotColour() { return QColor(224, 32, 32); }

protected:
  void paintEvent(QPaintEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void Tick();
  void PlaceInCorner();

  QString text_;
  QElapsedTimer elapsed_;
  QTimer ticks_;
};

} // namespace ziv
