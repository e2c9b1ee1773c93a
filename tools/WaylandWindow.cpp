/*
 * Connects to the compositor, makes a toplevel and then leaves the connection to one thread
 * running Run. Show parks the newest picture in TState and writes to an eventfd. Run wakes on that
 * or on compositor events, dispatches the listeners and calls Draw, which copies the picture into
 * a free shared-memory buffer and commits it. Nothing is attached before the first configure, and
 * a buffer is not written again until its release event. News for the owner goes the other way:
 * the listeners and Run store it in TState and call Changed, and the owner then fetches it.
 */
#include "WaylandWindow.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <wayland-client.h>

#include "xdg-shell-client-protocol.h"

namespace ziv {

namespace {

const char *const NoCompositorText = "cannot connect to the Wayland compositor";
const char *const MissingGlobalsText =
    "the Wayland compositor offers no wl_compositor, wl_shm or xdg_wm_base";
const char *const NoWakeText = "cannot make the Wayland window's wake-up descriptor: ";
// Compositor rules and commands can match the window by this id, as the Wayland test does with
// [app_id=zivplay].
const char *const AppId = "zivplay";
const char *const PictureFileName = "zivplay-picture";

// Two buffers may sit with the compositor (one shown, one about to be), a third is written.
constexpr size_t BufferCount = 3;
constexpr int BytesPerPixel = 4;

// The destroy function is a template argument, so the deleter holds no state and a TWlPtr is as
// small as a plain pointer.
template <class T, void (*Destroy)(T *)> struct TWlDeleter {
  void operator()(T *object) const { Destroy(object); }
};
template <class T, void (*Destroy)(T *)> using TWlPtr = std::unique_ptr<T, TWlDeleter<T, Destroy>>;

using TDisplayPtr = TWlPtr<wl_display, wl_display_disconnect>;
using TRegistryPtr = TWlPtr<wl_registry, wl_registry_destroy>;
using TCompositorPtr = TWlPtr<wl_compositor, wl_compositor_destroy>;
using TShmPtr = TWlPtr<wl_shm, wl_shm_destroy>;
using TWmBasePtr = TWlPtr<xdg_wm_base, xdg_wm_base_destroy>;
using TSurfacePtr = TWlPtr<wl_surface, wl_surface_destroy>;
using TXdgSurfacePtr = TWlPtr<xdg_surface, xdg_surface_destroy>;
using TToplevelPtr = TWlPtr<xdg_toplevel, xdg_toplevel_destroy>;
using TBufferObjectPtr = TWlPtr<wl_buffer, wl_buffer_destroy>;

// A file descriptor closed with its owner.
struct TFd {
  int Fd = -1;
  explicit TFd(int fd = -1) : Fd(fd) {}
  TFd(const TFd &) = delete;
  TFd &operator=(const TFd &) = delete;
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
};

} // namespace

// One shared-memory picture the compositor may hold between attach and release.
struct TShmBuffer {
  TBufferObjectPtr Buffer;
  // MAP_FAILED, not null, marks "no mapping", because that is what mmap returns on failure; the
  // destructor tests for the same value.
  void *Pixels = MAP_FAILED;
  size_t Bytes = 0;
  int Width = 0, Height = 0;
  // Set by Draw at the commit and cleared by OnBufferRelease, both on the window's thread, so it
  // needs no lock.
  bool Busy = false;
  TShmBuffer() = default;
  // The listener keeps this object's address as its data, so a buffer stays where it was made; the
  // ring moves only the unique_ptr.
  TShmBuffer(const TShmBuffer &) = delete;
  TShmBuffer &operator=(const TShmBuffer &) = delete;
  ~TShmBuffer() {
    Buffer.reset();
    if (Pixels != MAP_FAILED) ::munmap(Pixels, Bytes);
  }
};

// Once Open has started the thread, the Wayland objects, Buffers, Configured and the Offered and
// Told sizes are used by that thread alone, until the destructor has joined it. Other threads go
// through Lock, the atomics and Wake.
struct TWaylandWindow::TState {
  TDisplayPtr Display;
  TRegistryPtr Registry;
  TCompositorPtr Compositor;
  TShmPtr Shm;
  TWmBasePtr WmBase;
  TSurfacePtr Surface;
  TXdgSurfacePtr XdgSurface;
  TToplevelPtr Toplevel;
  TFd Wake;
  std::vector<std::unique_ptr<TShmBuffer>> Buffers;
  // Acknowledged by the compositor's first configure: only then may a buffer be attached.
  bool Configured = false;
  // The toplevel's size as the last configure gave it (0: the client's choice), and the size
  // told on.
  int OfferedWidth = 0, OfferedHeight = 0, ToldWidth = 0, ToldHeight = 0;
  // Guards Waiting and the Resize fields. It is held only to copy or swap them, never during the
  // pixel copy or a call to Changed, so Show is not held up and the callback may itself call
  // TakeResize.
  std::mutex Lock;
  std::shared_ptr<const THostPicture> Waiting;
  bool ResizePending = false;
  int ResizeWidth = 0, ResizeHeight = 0;
  std::function<void()> Changed;
  std::atomic<bool> Closed{false}, Lost{false};
};

namespace {

using TState = TWaylandWindow::TState;

// Runs once for each global the compositor announces, during Open's roundtrip. Binding above the
// announced version is a protocol error, hence the min: an offer of 6 binds 4, an offer of 3 binds
// 3.
void OnGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version) {
  auto &s = *static_cast<TState *>(data);
  if (!std::strcmp(interface, wl_compositor_interface.name))
    s.Compositor.reset(static_cast<wl_compositor *>(
        wl_registry_bind(registry, name, &wl_compositor_interface, std::min<uint32_t>(version, 4))));
  else if (!std::strcmp(interface, wl_shm_interface.name))
    s.Shm.reset(static_cast<wl_shm *>(wl_registry_bind(registry, name, &wl_shm_interface, 1)));
  else if (!std::strcmp(interface, xdg_wm_base_interface.name))
    s.WmBase.reset(static_cast<xdg_wm_base *>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1)));
}
// libwayland calls through the listener table, so even an ignored event needs a function here.
void OnGlobalRemove(void *, wl_registry *, uint32_t) {}
const wl_registry_listener RegistryListener = {OnGlobal, OnGlobalRemove};

// A client that does not answer is taken for hung by the compositor.
void OnPing(void *, xdg_wm_base *base, uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener WmBaseListener = {OnPing};

void OnBufferRelease(void *data, wl_buffer *) { static_cast<TShmBuffer *>(data)->Busy = false; }
const wl_buffer_listener BufferListener = {OnBufferRelease};

// Only notes the size: the xdg_surface configure that follows ends the sequence, and
// OnSurfaceConfigure acts on it there.
void OnToplevelConfigure(void *data, xdg_toplevel *, int32_t width, int32_t height, wl_array *) {
  auto &s = *static_cast<TState *>(data);
  s.OfferedWidth = width;
  s.OfferedHeight = height;
}
void OnToplevelClose(void *data, xdg_toplevel *);
// The two null entries belong to events of later xdg_wm_base versions; OnGlobal binds version 1,
// so they are not sent.
const xdg_toplevel_listener ToplevelListener = {OnToplevelConfigure, OnToplevelClose, nullptr, nullptr};

void OnSurfaceConfigure(void *data, xdg_surface *surface, uint32_t serial);
const xdg_surface_listener SurfaceListener = {OnSurfaceConfigure};

// A buffer of the size, its memory an anonymous file shared with the compositor.
std::unique_ptr<TShmBuffer> MakeBuffer(TState &s, int width, int height) {
  auto buffer = std::make_unique<TShmBuffer>();
  // Rows are packed without padding: 640x360 gives a stride of 2560 and 921600 bytes.
  int stride = width * BytesPerPixel;
  buffer->Bytes = size_t(stride) * size_t(height);
  TFd file(::memfd_create(PictureFileName, MFD_CLOEXEC));
  // A new memfd is empty; without the ftruncate, touching the mapped pages would raise SIGBUS. On
  // each early return the destructors release what was made so far.
  if (file.Fd < 0 || ::ftruncate(file.Fd, off_t(buffer->Bytes)) != 0) return nullptr;
  buffer->Pixels = ::mmap(nullptr, buffer->Bytes, PROT_READ | PROT_WRITE, MAP_SHARED, file.Fd, 0);
  if (buffer->Pixels == MAP_FAILED) return nullptr;
  // The pool only lends the memory to the buffer: it and the file may go at once.
  TWlPtr<wl_shm_pool, wl_shm_pool_destroy> pool(
      wl_shm_create_pool(s.Shm.get(), file.Fd, int32_t(buffer->Bytes)));
  // XRGB8888 is B, G, R, X in memory: the player's RGB32 as it is.
  buffer->Buffer.reset(
      wl_shm_pool_create_buffer(pool.get(), 0, width, height, stride, WL_SHM_FORMAT_XRGB8888));
  if (!buffer->Buffer) return nullptr;
  wl_buffer_add_listener(buffer->Buffer.get(), &BufferListener, buffer.get());
  buffer->Width = width;
  buffer->Height = height;
  return buffer;
}

// A buffer of the size the compositor does not hold: a free one of another size is remade.
TShmBuffer *FreeBuffer(TState &s, int width, int height) {
  // An exact match comes first, so a steady picture size reuses its mappings; memory is made anew
  // only after a size change or while the ring fills.
  for (auto &buffer : s.Buffers)
    if (!buffer->Busy && buffer->Width == width && buffer->Height == height) return buffer.get();
  for (auto &buffer : s.Buffers)
    if (!buffer->Busy) {
      // Assigning destroys the old buffer, which is allowed because the compositor has released
      // it. A failed MakeBuffer leaves a null place here, which Draw erases right after the call.
      buffer = MakeBuffer(s, width, height);
      return buffer.get();
    }
  if (s.Buffers.size() < BufferCount) {
    s.Buffers.push_back(MakeBuffer(s, width, height));
    return s.Buffers.back().get();
  }
  return nullptr;
}

// The waiting picture goes out when a buffer is free; otherwise it waits for a release.
void Draw(TState &s) {
  if (!s.Configured) return;
  std::shared_ptr<const THostPicture> picture;
  {
    std::lock_guard guard(s.Lock);
    if (!s.Waiting) return;
    picture = s.Waiting;
  }
  // A picture that cannot be drawn is dropped; left in Waiting it would be tried again on each
  // round.
  if (picture->Format != THostPictureFormat::RGB32 || !picture->Data[0] || picture->Width <= 0 ||
      picture->Height <= 0) {
    std::lock_guard guard(s.Lock);
    // Show may have put a newer picture here since the copy was taken; only the one just judged is
    // cleared.
    if (s.Waiting == picture) s.Waiting.reset();
    return;
  }
  TShmBuffer *buffer = FreeBuffer(s, picture->Width, picture->Height);
  // Removes a failed remake, so that the ring never holds an empty place.
  std::erase_if(s.Buffers, [](const std::unique_ptr<TShmBuffer> &b) { return !b; });
  // Waiting is left as it is, so the picture is tried again when a release event or the next Show
  // wakes Run.
  if (!buffer) return;
  {
    std::lock_guard guard(s.Lock);
    if (s.Waiting == picture) s.Waiting.reset();
  }
  // Copied row by row because the source's LineSize may be longer than the visible row: at 640
  // pixels only 2560 bytes of each line are taken.
  size_t row = size_t(picture->Width) * BytesPerPixel;
  auto *to = static_cast<uint8_t *>(buffer->Pixels);
  for (int y = 0; y < picture->Height; ++y)
    std::memcpy(to + row * size_t(y), picture->Data[0] + size_t(picture->LineSize[0]) * size_t(y), row);
  buffer->Busy = true;
  wl_surface_attach(s.Surface.get(), buffer->Buffer.get(), 0, 0);
  wl_surface_damage(s.Surface.get(), 0, 0, picture->Width, picture->Height);
  // Attach and damage take effect together at the commit. The request is only queued here; Run's
  // flush sends it before the next poll.
  wl_surface_commit(s.Surface.get());
}

} // namespace

namespace {

void OnToplevelClose(void *data, xdg_toplevel *) {
  auto &s = *static_cast<TState *>(data);
  // The compositor only asks for the close: the window stays and Run goes on until the owner
  // destroys the object.
  s.Closed = true;
  s.Changed();
}

void OnSurfaceConfigure(void *data, xdg_surface *surface, uint32_t serial) {
  auto &s = *static_cast<TState *>(data);
  // The acknowledgement has to precede the commit that Draw makes for this configure.
  xdg_surface_ack_configure(surface, serial);
  s.Configured = true;
  // 0 leaves the size to the client: the pictures keep theirs.
  if (s.OfferedWidth > 0 && s.OfferedHeight > 0 &&
      (s.OfferedWidth != s.ToldWidth || s.OfferedHeight != s.ToldHeight)) {
    // Configures also come without a new size, for instance on a focus change: 640x360 given twice
    // calls Changed once.
    s.ToldWidth = s.OfferedWidth;
    s.ToldHeight = s.OfferedHeight;
    {
      // Only the latest size is kept: two resizes before the owner's TakeResize give it the second
      // one.
      std::lock_guard guard(s.Lock);
      s.ResizePending = true;
      s.ResizeWidth = s.ToldWidth;
      s.ResizeHeight = s.ToldHeight;
    }
    s.Changed();
  }
  // A picture shown before the first configure has been waiting for this moment.
  Draw(s);
}

} // namespace

TWaylandWindow::TWaylandWindow(std::function<void()> changed) : state_(std::make_unique<TState>()) {
  state_->Changed = std::move(changed);
}

bool TWaylandWindow::Closed() const { return state_->Closed; }
bool TWaylandWindow::Lost() const { return state_->Lost; }

TWaylandWindow::~TWaylandWindow() {
  // Set before the wake-up, so that the thread finds it when poll returns. The thread is not
  // joinable when Open failed or was never called, and then there is nothing to wake.
  quit_ = true;
  if (thread_.joinable()) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(state_->Wake.Fd, &one, sizeof one);
    thread_.join();
  }
  // The objects go before the connection that made them.
  TState &s = *state_;
  // With the thread joined nothing else uses the connection. The role objects go before their
  // surface, as xdg-shell demands: toplevel, xdg_surface, wl_surface.
  s.Buffers.clear();
  s.Toplevel.reset();
  s.XdgSurface.reset();
  s.Surface.reset();
  s.WmBase.reset();
  s.Shm.reset();
  s.Compositor.reset();
  s.Registry.reset();
  s.Display.reset();
}

bool TWaylandWindow::Open(const std::string &title) {
  TState &s = *state_;
  s.Display.reset(wl_display_connect(nullptr));
  if (!s.Display) {
    error_ = NoCompositorText;
    return false;
  }
  s.Registry.reset(wl_display_get_registry(s.Display.get()));
  wl_registry_add_listener(s.Registry.get(), &RegistryListener, &s);
  // Blocks until the compositor has answered, by which time OnGlobal has seen the globals
  // announced at the start; the check below relies on it.
  wl_display_roundtrip(s.Display.get());
  if (!s.Compositor || !s.Shm || !s.WmBase) {
    error_ = MissingGlobalsText;
    return false;
  }
  // The eventfd adds up its writes: three Show calls before the thread wakes leave a count of 3,
  // which one read clears.
  s.Wake.Fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s.Wake.Fd < 0) {
    error_ = NoWakeText + std::string(std::strerror(errno));
    return false;
  }
  xdg_wm_base_add_listener(s.WmBase.get(), &WmBaseListener, &s);
  s.Surface.reset(wl_compositor_create_surface(s.Compositor.get()));
  s.XdgSurface.reset(xdg_wm_base_get_xdg_surface(s.WmBase.get(), s.Surface.get()));
  xdg_surface_add_listener(s.XdgSurface.get(), &SurfaceListener, &s);
  s.Toplevel.reset(xdg_surface_get_toplevel(s.XdgSurface.get()));
  xdg_toplevel_add_listener(s.Toplevel.get(), &ToplevelListener, &s);
  xdg_toplevel_set_title(s.Toplevel.get(), title.c_str());
  xdg_toplevel_set_app_id(s.Toplevel.get(), AppId);
  // The first commit, without a buffer, asks the compositor for its configure.
  wl_surface_commit(s.Surface.get());
  wl_display_flush(s.Display.get());
  // Started last, since Run uses the display, the surface and Wake without checking them.
  thread_ = std::thread([this] { Run(); });
  return true;
}

void TWaylandWindow::Show(std::shared_ptr<const THostPicture> picture) {
  {
    std::lock_guard guard(state_->Lock);
    state_->Waiting = std::move(picture);
  }
  uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(state_->Wake.Fd, &one, sizeof one);
}

// Hands out each stored size once; when it returns false, width and height are left untouched.
bool TWaylandWindow::TakeResize(int &width, int &height) {
  std::lock_guard guard(state_->Lock);
  if (!state_->ResizePending) return false;
  state_->ResizePending = false;
  width = state_->ResizeWidth;
  height = state_->ResizeHeight;
  return true;
}

void TWaylandWindow::Run() {
  TState &s = *state_;
  wl_display *display = s.Display.get();
  while (!quit_) {
    bool failed = false;
    // prepare_read refuses while events are still queued, so those are dispatched first. Once it
    // succeeds, it must be paired with either read_events or cancel_read, as done after the poll.
    while (!failed && wl_display_prepare_read(display) != 0)
      failed = wl_display_dispatch_pending(display) < 0;
    if (failed) {
      s.Lost = true;
      s.Changed();
      return;
    }
    wl_display_flush(display);
    pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {s.Wake.Fd, POLLIN, 0}};
    // Waits without a limit, so whatever needs the thread from outside, a new picture or the end,
    // has to write to Wake.
    int ready = ::poll(fds, 2, -1);
    if (ready > 0 && (fds[0].revents & POLLIN))
      wl_display_read_events(display);
    else
      wl_display_cancel_read(display);
    if (ready > 0 && (fds[0].revents & (POLLERR | POLLHUP))) s.Lost = true;
    if (wl_display_dispatch_pending(display) < 0 || wl_display_get_error(display)) s.Lost = true;
    // Changed is called once for a lost connection, because the thread ends here; pictures shown
    // later are no longer drawn.
    if (s.Lost) {
      s.Changed();
      return;
    }
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      // Resets the counter to 0; otherwise the descriptor would stay readable and the loop would
      // spin.
      [[maybe_unused]] ssize_t read = ::read(s.Wake.Fd, &count, sizeof count);
    }
    // Tried on each round whatever woke it, since either a new picture or a released buffer may
    // make drawing possible.
    Draw(s);
  }
}

} // namespace ziv
