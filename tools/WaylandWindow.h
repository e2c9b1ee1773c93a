#pragma once
// A plain Wayland toplevel that shows the player's host-drawn RGB32 pictures from shared
// memory. Where the compositor's OpenGL draws on the processor, SDL's Wayland driver can only
// draw through it; copying the picture into a wl_shm buffer costs a fraction of that.
//
// The connection's events are read on a thread of the window's own, which also attaches the
// pictures: Show only hands a picture over and returns, so the player's play thread never
// waits on the compositor. A picture that comes while the compositor holds every buffer
// replaces the one waiting (the newest wins).
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "player/HostPicture.h"

struct wl_display;

namespace ziv {

class TWaylandWindow {
public:
  // changed is called on the window's thread when the compositor resized or closed the
  // window or the connection was lost: the owner then asks TakeResize, Closed and Lost.
  explicit TWaylandWindow(std::function<void()> changed);
  ~TWaylandWindow();
  TWaylandWindow(const TWaylandWindow &) = delete;
  TWaylandWindow &operator=(const TWaylandWindow &) = delete;

  // Connects to the compositor of WAYLAND_DISPLAY and makes the toplevel, shown once the
  // first picture comes. False with Error() when the compositor lacks what it needs.
  bool Open(const std::string &title);
  const std::string &Error() const { return error_; }

  // Any thread; never blocks on the compositor.
  void Show(std::shared_ptr<const THostPicture> picture);

  // The size the compositor gave the window since the last call; false when it gave none.
  bool TakeResize(int &width, int &height);
  bool Closed() const;
  bool Lost() const;

  struct TState;

private:
  void Run();

  std::unique_ptr<TState> state_;
  std::string error_;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

} // namespace ziv
