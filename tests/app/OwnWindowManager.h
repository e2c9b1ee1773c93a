#pragma once
// A window manager on the test program's own X server, as a person's desktop has one: it
// frames the windows (a title bar that takes room of the screen), places them and answers
// their requests for a size. Mutter in its X11 mode, on a session bus of its own.
#include <string>

namespace ziv::test {

class TOwnWindowManager {
public:
  TOwnWindowManager() = default;
  ~TOwnWindowManager();
  TOwnWindowManager(const TOwnWindowManager &) = delete;
  TOwnWindowManager &operator=(const TOwnWindowManager &) = delete;
  // Starts it on DISPLAY and waits until it manages the screen; false with Log() telling why.
  bool Start();
  std::string Log() const;

private:
  std::string dir_;
  int bus_ = -1, manager_ = -1;
};

} // namespace ziv::test
