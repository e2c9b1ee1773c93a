#pragma once
// A short text over the picture that says what a key did (the sound muted, the new volume),
// gone after a moment. Like the figures, over a panel SDL draws into it is a small native
// window inside the panel's, so that the drawing never covers it.
#include <QLabel>
#include <QTimer>

namespace ziv {

class TPanelMessage : public QLabel {
  Q_OBJECT
public:
  explicit TPanelMessage(QWidget *panel);
  // Shows the text at the top right of the picture for `milliseconds`, replacing the one shown.
  void Show(const QString &text, int milliseconds = DefaultMs);
  static constexpr int DefaultMs = 1500;

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void PlaceAtTop();
  QTimer hide_;
};

} // namespace ziv
