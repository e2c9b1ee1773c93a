#pragma once
// The log beside the picture. It keeps to its last line while the user has not scrolled away
// from it: also when its lines are wrapped anew (the window resized, the pane shown for the
// first time), which moves the end without a new line. QPlainTextEdit follows the end only on
// an append that finds the pane visible and the old end in sight, so lines that came before
// the window was up, or before a resize, left it at its top for good.
#include <QPlainTextEdit>

namespace ziv {

class TLogPane : public QPlainTextEdit {
  Q_OBJECT
public:
  explicit TLogPane(QWidget *parent);
  void AppendLine(const QString &text);
  // Kept at the last line (the user has not scrolled up).
  bool FollowsEnd() const { return followEnd_; }

private:
  void KeepAtEnd();
  bool followEnd_ = true;
  // Inside a move of our own: not the user's.
  bool moving_ = false;
};

} // namespace ziv
