// The window by the keyboard alone, keys pressed through the X server: Tab reaches the
// picture, the Menu key and Shift+F10 open its menu there (and from the other controls too,
// the log's own menu in the log), and arrows and Return reach what only that menu holds:
// Video Settings..., Sound Settings..., the volume slider and "Mute Microphones at Start".
#include <QMenu>
#include <QSlider>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include "app/ModesDialog.h"
#include "tests/app/ViewerApp.h"
#include "tests/app/ViewerInput.h"

namespace ziv {
namespace {

using ViewerKeyboardTest = test::TViewerWindowTest;

// Keys to whatever has the keyboard now (an open menu or dialog), not to the main window.
void Keys(const std::string &keys) { test::Xdo("key --delay 40 " + keys); }

// Inside an open menu: Down until the entry of that text is the active one, then Return (for
// an entry that is a widget, the widget has the keyboard and nothing more is pressed).
class TMenuWalk {
public:
  explicit TMenuWalk(QString entry) : entry_(std::move(entry)) {
    timer_.setInterval(60);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
      if (!menu || Done) return;
      QAction *active = menu->activeAction();
      auto *widget = qobject_cast<QWidgetAction *>(active);
      bool reached = active && (active->text() == entry_ ||
                                (widget && widget->defaultWidget() && widget->defaultWidget()->toolTip() == entry_));
      if (reached) {
        Done = true;
        timer_.stop();
        if (!widget) Keys("Return");
        return;
      }
      if (++presses_ > 40) {
        timer_.stop();
        Keys("Escape"); // a menu left open would hold the test inside it
        return;
      }
      Keys("Down");
    });
    timer_.start();
  }
  bool Done = false;

private:
  QString entry_;
  QTimer timer_;
  int presses_ = 0;
};

TEST_F(ViewerKeyboardTest, TheSettingsTheVolumeAndTheMicrophoneSettingAreReachedByKeys) {
  test::TWatchdog watchdog("the keyboard test", 120); // a dialog left open would hold it
  Choose(window->cboVideoDevices, "video=Test Pattern");
  Choose(window->cboAudioDevices, "audio=Test Tone");
  ASSERT_TRUE(WaitUntil([&] { return window->isVisible(); }));
  // Tab goes round the controls and reaches the picture.
  test::XKey(window.get(), "Tab");
  for (int i = 0; i < 12 && !window->Panel1->hasFocus(); ++i) {
    QWidget *before = QApplication::focusWidget();
    Keys("Tab");
    WaitUntil([&] { return QApplication::focusWidget() != before; }, 2000);
  }
  ASSERT_TRUE(window->Panel1->hasFocus())
      << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");

  // Each way into the menu, and each entry that only the menu holds.
  struct TSetting {
    const char *MenuKey, *Entry;
  };
  for (const TSetting &c : {TSetting{"Menu", "Video Settings..."}, TSetting{"shift+F10", "Sound Settings..."}}) {
    SCOPED_TRACE(std::string(c.MenuKey) + " " + c.Entry);
    TModesDialog *shown = nullptr; // left dangling once it closes: compared only
    std::string kind;
    QTimer look;
    look.setInterval(30);
    QObject::connect(&look, &QTimer::timeout, [&] {
      // Out again by the keyboard, once the dialog has it.
      for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<TModesDialog *>(w); d && d->isVisible()) {
          if (!shown) kind = d->cboSampleRate ? "sound" : "video";
          shown = d;
          if (d->isActiveWindow()) Keys("Escape");
        }
    });
    look.start();
    TMenuWalk walk(c.Entry);
    // The window has the keyboard again (no window manager here hands it back after a dialog),
    // and in it the picture still has the focus.
    test::XKey(window.get(), c.MenuKey);
    ASSERT_TRUE(WaitUntil([&] { return walk.Done && shown; })) << "the dialog by keys";
    EXPECT_EQ(kind, c.Entry == std::string("Video Settings...") ? "video" : "sound");
    ASSERT_TRUE(WaitUntil([&] { return !QApplication::activeModalWidget(); }));
  }

  const bool mute = window->actMuteMicrophones->isChecked();
  {
    TMenuWalk walk("Mute Microphones at Start");
    test::XKey(window.get(), "Menu");
    ASSERT_TRUE(WaitUntil([&] { return walk.Done && window->actMuteMicrophones->isChecked() != mute; }));
  }

  // From anywhere else the keyboard opens the picture's menu as well; in the log, the log's.
  const struct {
    const char *Key;
    QWidget *Focus;
    const char *Holds;
  } elsewhere[] = {{"Menu", window->btnStart, "Video Settings..."},
                   {"shift+F10", window->cboLogLevel, "Sound Settings..."},
                   {"shift+F10", window->mmoLog, "Save Log..."}};
  for (const auto &e : elsewhere) {
    SCOPED_TRACE(std::string(e.Key) + " on " + e.Focus->metaObject()->className());
    e.Focus->setFocus();
    QStringList entries;
    QTimer look;
    look.setInterval(30);
    QObject::connect(&look, &QTimer::timeout, [&] {
      auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
      if (!menu || !entries.isEmpty()) return;
      for (QAction *a : menu->actions()) entries << a->text();
      Keys("Escape");
    });
    look.start();
    test::XKey(window.get(), e.Key);
    ASSERT_TRUE(WaitUntil([&] { return !entries.isEmpty() && !QApplication::activePopupWidget(); }));
    EXPECT_TRUE(entries.contains(e.Holds)) << entries.join(", ").toStdString();
  }

  // The slider in the menu takes the arrows. All of it happens inside the menu's own loop,
  // which goes on until Escape closes it.
  window->Panel1->setFocus();
  const int volume = window->ZIVadaru->AudioVolume.load();
  bool focused = false, moved = false, closed = false;
  int step = 0;
  QTimer slider;
  slider.setInterval(60);
  TMenuWalk walk("Volume");
  QObject::connect(&slider, &QTimer::timeout, [&] {
    if (!walk.Done) return;
    if (step++ == 0) {
      focused = window->sldVolume->hasFocus();
      Keys("Left Left");
      return;
    }
    moved = window->ZIVadaru->AudioVolume.load() < volume;
    if (moved || step > 50) {
      slider.stop();
      Keys("Escape");
      closed = true;
    }
  });
  slider.start();
  test::XKey(window.get(), "Menu");
  ASSERT_TRUE(WaitUntil([&] { return closed && !QApplication::activePopupWidget(); }));
  EXPECT_TRUE(focused);
  EXPECT_TRUE(moved);
}

} // namespace
} // namespace ziv
