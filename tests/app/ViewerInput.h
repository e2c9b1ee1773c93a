#pragma once
// Input as a person gives it: clicks and keys through the X server (xdotool's XTEST), menus
// picked by clicking their entries, and the message boxes and file dialogs that come up.
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace ziv::test {

// A point of a widget on the X screen, in device pixels.
inline QPoint ScreenPoint(QWidget *widget, QPoint local) {
  QPoint global = widget->mapToGlobal(local);
  qreal ratio = widget->devicePixelRatioF();
  return QPoint(qRound(global.x() * ratio), qRound(global.y() * ratio));
}

inline void Xdo(const std::string &arguments) {
  int status = 0;
  std::string out = RunCommand("xdotool " + arguments + " 2>&1", &status);
  EXPECT_EQ(status, 0) << "xdotool " << arguments << ": " << out;
}

// Clicks `count` times (2: a double click) with the button at the widget's point.
inline void XClick(QWidget *widget, QPoint local, int button = 1, int count = 1) {
  QPoint at = ScreenPoint(widget, local);
  // The X server carries out the motion before the click (no --sync: it would wait for a
  // motion that does not come when the pointer is there already).
  Xdo("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) +
      " click --repeat " + std::to_string(count) + " --delay 60 " + std::to_string(button));
}
inline void XClick(QWidget *widget, int button = 1, int count = 1) {
  XClick(widget, widget->rect().center(), button, count);
}

// Gives the window the keyboard and presses the keys ("F11", "ctrl+s", "m").
inline void XKey(QWidget *window, const std::string &keys) {
  Xdo("windowfocus --sync " + std::to_string(window->window()->winId()) + " key " + keys);
}

// Watches for message boxes while it lives: records the text of each and closes it.
class TMessageBoxWatch {
public:
  TMessageBoxWatch() {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
          Texts << box->text();
          box->accept();
        }
    });
    timer_.start();
  }
  QStringList Texts;

private:
  QTimer timer_;
};

// Once a popup menu is up, clicks its entry of that text (a menu's exec runs its own loop, so
// the click is made from a timer inside it). Done tells that the entry was clicked.
class TMenuPick {
public:
  explicit TMenuPick(QString entry) : entry_(std::move(entry)) {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
      if (!menu || Done) return;
      for (QAction *action : menu->actions())
        if (action->text() == entry_ && menu->actionGeometry(action).isValid()) {
          Done = true;
          timer_.stop();
          XClick(menu, menu->actionGeometry(action).center());
          return;
        }
    });
    timer_.start();
  }
  bool Done = false;

private:
  QString entry_;
  QTimer timer_;
};

// Fills the next dialog of that kind once it shows (`fill` sets its fields) and accepts it.
template <typename TDialog> class TDialogAnswer {
public:
  explicit TDialogAnswer(std::function<void(TDialog &)> fill) : fill_(std::move(fill)) {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<TDialog *>(w); dialog && dialog->isVisible()) {
          Answered = true;
          timer_.stop();
          fill_(*dialog);
          QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
          return;
        }
    });
    timer_.start();
  }
  bool Answered = false;

private:
  std::function<void(TDialog &)> fill_;
  QTimer timer_;
};

// Answers the next file dialog with this file.
class TFileDialogAnswer {
public:
  explicit TFileDialogAnswer(QString file) : file_(std::move(file)) {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QFileDialog *>(w); dialog && dialog->isVisible()) {
          Answered = true;
          timer_.stop();
          dialog->selectFile(file_);
          // selectFile leaves the name box alone while it has the keyboard focus, which it
          // may have by now: the name is typed into it as a user would.
          if (auto *name = dialog->findChild<QLineEdit *>("fileNameEdit")) name->setText(file_);
          QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
          return;
        }
    });
    timer_.start();
  }
  bool Answered = false;

private:
  QString file_;
  QTimer timer_;
};

} // namespace ziv::test
