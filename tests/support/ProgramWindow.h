#pragma once
// A program of the project run by a test as a person runs it, and its window on the X server:
// keys pressed and clicks made there through the X server (xdotool's XTEST), its log lines
// waited for, its exit status. And a window manager of the test's own, for what only a window
// manager does (fullscreen).
#include <sys/types.h>

#include <string>
#include <vector>

#include "player/window/WindowHandle.h"

namespace ziv::test {

class TProgramRun {
public:
  // Starts the program with its standard output and error in outputPath. It is killed when
  // the run is destroyed or the test program ends in any way.
  TProgramRun(const std::vector<std::string> &argv, const std::string &outputPath);
  ~TProgramRun();
  TProgramRun(const TProgramRun &) = delete;
  TProgramRun &operator=(const TProgramRun &) = delete;

  bool Running();
  // Waits for the end; false when it has not ended after milliseconds.
  bool WaitForEnd(int milliseconds);
  // The exit status once ended (-1 when a signal ended it), and the wait status itself.
  int ExitStatus() const;
  int WaitStatus() const { return status_; }
  pid_t Pid() const { return pid_; }
  std::string Output() const;
  // Waits until the output holds text `count` times (or more).
  bool WaitForOutput(const std::string &text, int count = 1, int milliseconds = 20000);
  // The program's top-level window that has a name (0 when none came in time).
  TWindowHandle Window(int milliseconds = 20000);

  // Gives the window the keyboard and presses the keys ("space", "shift+8", "Escape").
  void Key(const std::string &keys);
  // Clicks the button at the window's point (count 2: a double click).
  void Click(int x, int y, int button, int count = 1);

private:
  std::string output_;
  pid_t pid_ = -1;
  int status_ = 0;
  bool ended_ = false;
  TWindowHandle window_ = 0;
};

// Occurrences of text in the output.
size_t CountOf(const std::string &output, const std::string &text);

// A window manager (mutter, on the X server of DISPLAY) for the test's lifetime.
class TOwnWindowManager {
public:
  TOwnWindowManager();
  ~TOwnWindowManager();
  TOwnWindowManager(const TOwnWindowManager &) = delete;
  TOwnWindowManager &operator=(const TOwnWindowManager &) = delete;
  // It has taken the screen (the root window names it).
  bool Up() const { return up_; }

private:
  int pid_ = -1;
  bool up_ = false;
};

} // namespace ziv::test
