#pragma once
// Which of Qt's window systems the viewer runs on, chosen before Qt starts: Qt ends the
// process (with a hint to reinstall it) when the platform it was given cannot connect, so a
// display that cannot be reached must be told of here, in one line.
#include <string>

namespace ziv {

inline constexpr const char *NoDisplayReachedText = "no display to show the window on: %s";

struct TDisplayChoice {
  // The value for QT_QPA_PLATFORM; empty: the user's own stays as it is.
  std::string Platform;
  // Set when nothing that was tried can be reached: what was tried and why it failed.
  std::string Failure;
};

// The user's QT_QPA_PLATFORM is kept (and checked, where it names xcb or wayland). Otherwise
// X11 (through XWayland on a Wayland desktop) when DISPLAY can be reached, the Wayland
// compositor when it can, and a failure naming both when neither can.
TDisplayChoice ChooseDisplay();

// Whether Qt paints the pictures in the panel: on every platform but xcb, where the player's
// SDL output draws into the panel's X11 window unless LUMACAP_PANEL=qt.
bool PanelDrawnByQt(const std::string &platformName);

} // namespace ziv
