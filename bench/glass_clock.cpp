// Glass-to-glass latency of a screen-capture player, measured from outside the player.
//
//   bench_glass_clock paint X Y
//       paints a clock at screen position X,Y: the milliseconds of the monotonic clock as a
//       barcode, repainted every millisecond, until killed.
//   bench_glass_clock window X Y W H
//       opens a plain window there (a host window for a player that draws into one), prints
//       its id and keeps it until killed.
//   bench_glass_clock read WINDOW SECONDS
//       finds the clock as the player shows it inside WINDOW (at whatever scale), then reads
//       it for SECONDS and prints one line of figures: how many distinct pictures were seen
//       per second and how old they were (read time minus painted time).
//   bench_glass_clock timeline WINDOW SECONDS
//       looks for the clock in WINDOW from the start, then prints one line per newly shown
//       picture as it sees it, "READ AGE": the wall-clock time of the reading in ms since
//       the epoch and the picture's age in ms, for SECONDS or until killed. It goes on
//       through pictures that stop coming or stop showing the clock (a player waiting for
//       its source), and ends with "gone" when the window goes away.
//
// The barcode is framed by a red block on the left and a green one on the right, so that the
// reader can find it and its scale in a picture that went through colour conversion and
// scaling. A checksum in the code throws away a picture caught half painted.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <csignal>
#include <thread>
#include <vector>

namespace {

constexpr int ValueBits = 24;
constexpr int CheckBits = 8;
constexpr int Bits = ValueBits + CheckBits;
constexpr int Block = 16;    // width of one bit, and of each marker, on the screen
constexpr int Height = 24;   // height of the barcode on the screen
constexpr int Width = (Bits + 2) * Block;

uint32_t NowMs() {
  using namespace std::chrono;
  return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint32_t Check(uint32_t value) {
  return ((value ^ (value >> 8) ^ (value >> 16)) & 0xff) ^ 0xa5;
}

uint32_t Code(uint32_t ms) {
  uint32_t value = ms & ((1u << ValueBits) - 1);
  return value | Check(value) << ValueBits;
}

unsigned long Colour(Display *display, const char *name) {
  XColor colour, exact;
  XAllocNamedColor(display, DefaultColormap(display, DefaultScreen(display)), name, &colour, &exact);
  return colour.pixel;
}

Window PlainWindow(Display *display, int x, int y, int w, int h, bool overrideRedirect) {
  XSetWindowAttributes attributes{};
  attributes.override_redirect = overrideRedirect;
  attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
  Window window = XCreateWindow(display, DefaultRootWindow(display), x, y, unsigned(w), unsigned(h),
                                0, CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWBackPixel, &attributes);
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = x, hints.y = y, hints.width = w, hints.height = h;
  XSetWMNormalHints(display, window, &hints);
  XMapWindow(display, window);
  XSync(display, False);
  return window;
}

int Paint(int x, int y) {
  Display *display = XOpenDisplay(nullptr);
  if (!display) return 1;
  Window window = PlainWindow(display, x, y, Width, Height, true);
  Pixmap pixmap = XCreatePixmap(display, window, Width, Height,
                                unsigned(DefaultDepth(display, DefaultScreen(display))));
  GC gc = XCreateGC(display, pixmap, 0, nullptr);
  unsigned long white = WhitePixel(display, DefaultScreen(display));
  unsigned long black = BlackPixel(display, DefaultScreen(display));
  unsigned long red = Colour(display, "red"), green = Colour(display, "green");
  std::printf("painting at %d,%d, %dx%d\n", x, y, Width, Height);
  std::fflush(stdout);
  for (int round = 0;; ++round) {
    // A player window that opens on top of the clock would hide it from the capture.
    if (round % 50 == 0) XRaiseWindow(display, window);
    uint32_t code = Code(NowMs());
    XSetForeground(display, gc, red);
    XFillRectangle(display, pixmap, gc, 0, 0, Block, Height);
    XSetForeground(display, gc, green);
    XFillRectangle(display, pixmap, gc, (Bits + 1) * Block, 0, Block, Height);
    for (int bit = 0; bit < Bits; ++bit) {
      XSetForeground(display, gc, (code >> bit) & 1 ? white : black);
      XFillRectangle(display, pixmap, gc, (bit + 1) * Block, 0, Block, Height);
    }
    // One request puts the whole code on the screen: a capture never sees half of it.
    XCopyArea(display, pixmap, window, gc, 0, 0, Width, Height, 0, 0);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::microseconds(800));
  }
}

int HostWindow(int x, int y, int w, int h) {
  Display *display = XOpenDisplay(nullptr);
  if (!display) return 1;
  Window window = PlainWindow(display, x, y, w, h, true);
  std::printf("%lu\n", static_cast<unsigned long>(window));
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

struct TImage {
  XImage *Image = nullptr;
  ~TImage() {
    if (Image) XDestroyImage(Image);
  }
  void Get(Display *display, Window window, int x, int y, int w, int h) {
    if (Image) XDestroyImage(Image);
    Image = XGetImage(display, window, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
  }
  void Rgb(int x, int y, int &r, int &g, int &b) const {
    unsigned long p = XGetPixel(Image, x, y);
    r = int((p >> 16) & 0xff), g = int((p >> 8) & 0xff), b = int(p & 0xff);
  }
};

struct TBox {
  int Left = 1 << 30, Top = 1 << 30, Right = -1, Bottom = -1, Pixels = 0;
  void Add(int x, int y) {
    Left = std::min(Left, x), Right = std::max(Right, x);
    Top = std::min(Top, y), Bottom = std::max(Bottom, y);
    ++Pixels;
  }
};

// The largest blob of the given colour: the first copy of the clock, not the smaller copies
// of copies that a player showing the whole screen shows of itself.
bool LargestBlob(const TImage &image, int w, int h, bool redOne, TBox &best) {
  std::vector<uint8_t> seen(size_t(w) * h, 0);
  auto match = [&](int x, int y) {
    int r, g, b;
    image.Rgb(x, y, r, g, b);
    return redOne ? (r > 170 && g < 90 && b < 90) : (g > 90 && r < 90 && b < 90);
  };
  std::vector<std::pair<int, int>> stack;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (seen[size_t(y) * w + x] || !match(x, y)) continue;
      TBox box;
      stack.push_back({x, y});
      seen[size_t(y) * w + x] = 1;
      while (!stack.empty()) {
        auto [px, py] = stack.back();
        stack.pop_back();
        box.Add(px, py);
        const int next[4][2] = {{px + 1, py}, {px - 1, py}, {px, py + 1}, {px, py - 1}};
        for (const auto &n : next) {
          if (n[0] < 0 || n[1] < 0 || n[0] >= w || n[1] >= h) continue;
          uint8_t &s = seen[size_t(n[1]) * w + n[0]];
          if (s || !match(n[0], n[1])) continue;
          s = 1;
          stack.push_back({n[0], n[1]});
        }
      }
      if (box.Pixels > best.Pixels) best = box;
    }
  return best.Pixels > 0;
}

// Where the clock is shown in the window and how large, from its two markers.
struct TPlace {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  double Scale = 0;
};

bool Locate(Display *display, Window window, TPlace &place) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes)) return false;
  int w = attributes.width, h = attributes.height;
  TImage image;
  image.Get(display, window, 0, 0, w, h);
  TBox red, green;
  if (!image.Image || !LargestBlob(image, w, h, true, red) || !LargestBlob(image, w, h, false, green) ||
      green.Left <= red.Right || red.Pixels <= 4)
    return false;
  place.Scale = double(green.Right + 1 - red.Left) / Width;
  place.Left = red.Left, place.Top = red.Top;
  place.Width = green.Right + 1 - red.Left, place.Height = red.Bottom + 1 - red.Top;
  if (std::getenv("GLASS_CLOCK_DEBUG"))
    std::fprintf(stderr, "window %dx%d: clock at %d,%d, %dx%d, scale %.3f\n", w, h, place.Left,
                 place.Top, place.Width, place.Height, place.Scale);
  return place.Scale > 0.05;
}

// The code in a picture of the clock; false when it was caught half drawn or not found.
bool ReadCode(const TImage &image, const TPlace &place, uint32_t &value) {
  uint32_t code = 0;
  for (int bit = 0; bit < Bits; ++bit) {
    int x = std::min(int((bit + 1.5) * Block * place.Scale), place.Width - 1);
    int r, g, b;
    image.Rgb(x, place.Height / 2, r, g, b);
    if (r + g + b > 3 * 128) code |= 1u << bit;
  }
  value = code & ((1u << ValueBits) - 1);
  return code >> ValueBits == Check(value);
}

int Read(Window window, double seconds) {
  Display *display = XOpenDisplay(nullptr);
  if (!display) return 1;
  TPlace place;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Locate(display, window, place)) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::printf("no clock found in window %lu\n", static_cast<unsigned long>(window));
      return 2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::vector<double> ages;
  uint32_t last = 0xffffffffu;
  int unreadable = 0, unreadableRun = 0;
  TImage image;
  auto start = std::chrono::steady_clock::now();
  auto end = start + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    image.Get(display, window, place.Left, place.Top, place.Width, place.Height);
    uint32_t readMs = NowMs(), value = 0;
    if (image.Image && ReadCode(image, place, value)) {
      unreadableRun = 0;
      if (value != last) {
        last = value;
        ages.push_back((readMs - value) & ((1u << ValueBits) - 1));
      }
    } else if (++unreadable, ++unreadableRun >= 100) {
      // A window laid out anew (a player that sizes its picture once it knows it) moves the
      // clock: find it again.
      Locate(display, window, place);
      unreadableRun = 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (ages.size() < 2) {
    std::printf("no pictures read (%d unreadable)\n", unreadable);
    return 2;
  }
  // The first picture seen may have been on screen for a while before the reading began.
  ages.erase(ages.begin());
  std::vector<double> sorted = ages;
  std::sort(sorted.begin(), sorted.end());
  auto at = [&](double q) { return sorted[std::min(sorted.size() - 1, size_t(q * sorted.size()))]; };
  std::printf("scale %.2f pictures %zu shown_per_s %.1f latency_median_ms %.1f latency_p95_ms %.1f "
              "latency_max_ms %.1f unreadable %d\n",
              place.Scale, ages.size(), ages.size() / elapsed, at(0.5), at(0.95), sorted.back(),
              unreadable);
  return 0;
}

// A window destroyed while it is read (a player that exits) is an answer, not a reason for
// Xlib to end the reader.
bool WindowGone = false;
int NoteError(Display *, XErrorEvent *event) {
  // BadMatch is a window not shown yet or laid out smaller: the clock is looked for again.
  if (event->error_code == BadWindow || event->error_code == BadDrawable) WindowGone = true;
  return 0;
}

double WallMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

volatile std::sig_atomic_t Stopping = 0;
void OnStop(int) { Stopping = 1; }

int Timeline(Window window, double seconds) {
  Display *display = XOpenDisplay(nullptr);
  if (!display) return 1;
  XSetErrorHandler(NoteError);
  std::signal(SIGTERM, OnStop);
  std::signal(SIGINT, OnStop);
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  auto running = [&] { return !Stopping && std::chrono::steady_clock::now() < end; };
  TPlace place;
  bool placed = false;
  uint32_t last = 0xffffffffu;
  int unreadableRun = 0;
  TImage image;
  while (running()) {
    XSync(display, False);
    if (WindowGone) {
      std::printf("gone\n");
      std::fflush(stdout);
      return 0;
    }
    if (!placed) {
      // Until the first picture the window is searched whole, as fast as it can be.
      placed = Locate(display, window, place);
      if (!placed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
    }
    image.Get(display, window, place.Left, place.Top, place.Width, place.Height);
    double readMs = WallMs();
    uint32_t value = 0;
    if (image.Image && ReadCode(image, place, value)) {
      unreadableRun = 0;
      if (value != last) {
        last = value;
        uint32_t age = (NowMs() - value) & ((1u << ValueBits) - 1);
        std::printf("%.1f %u\n", readMs, age);
        std::fflush(stdout);
      }
    } else if (++unreadableRun >= 100) {
      Locate(display, window, place);
      unreadableRun = 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  std::string role = argc > 1 ? argv[1] : "";
  if (role == "paint" && argc == 4) return Paint(std::atoi(argv[2]), std::atoi(argv[3]));
  if (role == "window" && argc == 6)
    return HostWindow(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  if (role == "read" && argc == 4) return Read(Window(std::strtoul(argv[2], nullptr, 0)), std::atof(argv[3]));
  if (role == "timeline" && argc == 4)
    return Timeline(Window(std::strtoul(argv[2], nullptr, 0)), std::atof(argv[3]));
  std::fprintf(stderr,
               "usage: %s paint X Y | window X Y W H | read WINDOW SECONDS | timeline WINDOW SECONDS\n",
               argv[0]);
  return 2;
}
