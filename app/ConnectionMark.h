#pragma once
// The sign over the picture that a network source has lost its connection and is being opened
// again: the last picture stays, and this line at the panel's bottom tells why it does not
// move. Like the figures, over a panel SDL draws into it is a small native window inside the
// panel's, so that the drawing never covers it.
#include <QLabel>

namespace ziv {

inline constexpr const char *ConnectionLostMarkText = "Connection lost: opening it again...";

class TConnectionMark : public QLabel {
  Q_OBJECT
public:
  explicit TConnectionMark(QWidget *panel);
  void Show();

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void PlaceAtBottom();
};

} // namespace ziv
