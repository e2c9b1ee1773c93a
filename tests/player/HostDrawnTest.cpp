// The host-drawn output: TZIVadaru hands each picture to the host instead of drawing into a
// window. These tests run with no display at all (DISPLAY and WAYLAND_DISPLAY removed): the
// output must need none, and SDL's video is never started.
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "capture/CaptureDevices.h"
#include "capture/CaptureInput.h"
#include "player/FFPlay.h"
#include "tests/support/PlayerEvents.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VideoTestSupport.h"

// Last: its macros.
#include <X11/Xlib.h>

namespace ziv {
namespace {

using namespace ziv::test;
using TPicturePtr = std::shared_ptr<const THostPicture>;
using TClock = std::chrono::steady_clock;

uint64_t Checksum(const THostPicture &p) {
  uint64_t sum = 1469598103934665603ull;
  int rows[3] = {p.Height, (p.Height + 1) / 2, (p.Height + 1) / 2};
  for (int i = 0; i < THostPicture::MaxPlanes && p.Data[i]; ++i)
    for (int y = 0; y < rows[i]; ++y)
      for (int x = 0; x < p.LineSize[i]; ++x) sum = (sum ^ p.Data[i][ptrdiff_t(y) * p.LineSize[i] + x]) * 1099511628211ull;
  return sum;
}

bool SameRect(const THostRect &a, const SDL_Rect &b) {
  return a.X == b.x && a.Y == b.y && a.Width == b.w && a.Height == b.h;
}

class HostDrawnTest : public TVideoScreenTest {
protected:
  void SetUp() override {
    // The host-drawn output runs where no display can be reached.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    EnsureSoundServer();
    LoadPlayerLibraries();
  }
  void TearDown() override { EndPlayer(); }
  // Its events go first: they watch the player.
  void EndPlayer() {
    events.reset();
    front.reset();
  }

  // A player of the host-drawn output whose pictures this test receives.
  void MakePlayer(THostPictureFormat format) {
    events.reset();
    front = std::make_unique<TZIVadaru>();
    front->HostPictureFormat = format;
    front->BackgroundColor.Set(Background);
    front->OnHostPicture = [this](TFFBaseComponent *, TPicturePtr picture) { Receive(picture); };
    events = std::make_unique<TPlayerEvents>(*front);
    std::lock_guard guard(lock);
    last.reset();
    newPictures = 0;
    redraws = 0;
  }
  void Open(const std::string &clip) {
    ASSERT_TRUE(front->Open(clip, 0, false)) << front->LastErrorMessage();
  }
  // Play thread.
  virtual void Receive(const TPicturePtr &picture) {
    std::lock_guard guard(lock);
    last = picture;
    (picture->NewPicture ? newPictures : redraws) += 1;
    if (onPicture) onPicture(*picture);
  }
  TPicturePtr Last() {
    std::lock_guard guard(lock);
    return last;
  }
  // Waits until the last picture received satisfies ready; that one is left in picture.
  bool WaitForPicture(const std::function<bool(const THostPicture &)> &ready, TPicturePtr &picture,
                      int milliseconds = 8000) {
    return WaitUntil([&] {
      picture = Last();
      return picture && ready(*picture);
    }, milliseconds);
  }

  std::unique_ptr<TZIVadaru> front;
  std::unique_ptr<TPlayerEvents> events;
  std::mutex lock;
  TPicturePtr last;
  int newPictures = 0, redraws = 0;
  // Runs on the play thread with each picture, under lock.
  std::function<void(const THostPicture &)> onPicture;
};

TEST_F(HostDrawnTest, RGB32ShowsThePictureInItsRectangleWithTheBackgroundAround) {
  std::string quarters = QuarterClip("host-quarters.mkv", "", "", 6.0);
  std::string plain = QuarterClip("host-quarters.mp4", "", "-c:v mpeg4 -q:v 2", 6.0);
  // The tool's rotate tag counts the other way round from the display matrix's clockwise turn.
  std::string turned = MediaFile("host-turned-cw.mp4", "-i '" + plain + "' -c copy -metadata:s:v:0 rotate=270");
  std::string wide = QuarterClip("host-wide-pixels.mkv", "setsar=2", "", 6.0);
  const TRGBColor clockwise[4] = {Blue, Red, Gray, Lime};
  struct TCase {
    const char *Name;
    const std::string &Clip;
    int AreaWidth, AreaHeight; // 0: not told
    double Aspect;
    SDL_Rect Rect;
    const TRGBColor (&Colors)[4];
  };
  const TCase cases[] = {
      {"not told: the picture's own size", quarters, 0, 0, 0, {0, 0, 320, 240}, Upright},
      {"its own shape in 16:9", quarters, 640, 360, 0, {80, 0, 480, 360}, Upright},
      {"the whole area", quarters, 640, 360, -1, {0, 0, 640, 360}, Upright},
      {"forced 2:1", quarters, 640, 360, 2.0, {0, 20, 640, 320}, Upright},
      {"a tall area", quarters, 300, 400, 0, {0, 87, 300, 225}, Upright},
      {"turned by its display matrix", turned, 640, 360, 0, {185, 0, 270, 360}, clockwise},
      {"wide pixels, not told", wide, 0, 0, 0, {0, 0, 640, 240}, Upright},
      {"wide pixels in 16:9", wide, 640, 360, 0, {0, 60, 640, 240}, Upright},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    MakePlayer(THostPictureFormat::RGB32);
    front->SetAspectRatio(c.Aspect);
    if (c.AreaWidth) front->HostWindowResized(c.AreaWidth, c.AreaHeight);
    Open(c.Clip);
    int areaWidth = c.AreaWidth ? c.AreaWidth : c.Rect.w, areaHeight = c.AreaWidth ? c.AreaHeight : c.Rect.h;
    TPicturePtr p;
    bool shown = WaitForPicture([&](const THostPicture &p) {
      return p.NewPicture && p.Width == areaWidth && p.Height == areaHeight &&
             Quarters(ShotOf(p), c.Rect, c.Colors, "", 40, false);
    }, p);
    ASSERT_TRUE(p);
    EXPECT_TRUE(shown);
    EXPECT_EQ(p->Format, THostPictureFormat::RGB32);
    EXPECT_EQ(p->AreaWidth, areaWidth);
    EXPECT_EQ(p->AreaHeight, areaHeight);
    EXPECT_TRUE(SameRect(p->DisplayRect, c.Rect))
        << p->DisplayRect.X << "," << p->DisplayRect.Y << " " << p->DisplayRect.Width << "x"
        << p->DisplayRect.Height;
    EXPECT_GE(p->LineSize[0], p->Width * 4);
    TScreenshot shot = ShotOf(*p);
    ExpectQuarters(shot, c.Rect, c.Colors, c.Name);
    // Every pixel outside the rectangle is the background.
    int outside = areaWidth * areaHeight - c.Rect.w * c.Rect.h;
    int background = shot.Count(0, 0, areaWidth, areaHeight, Background, 0) -
                     shot.Count(c.Rect.x, c.Rect.y, c.Rect.w, c.Rect.h, Background, 0);
    EXPECT_EQ(background, outside);
    // Opaque: the fourth byte of every pixel is 255.
    EXPECT_EQ(p->Data[0][3], 255);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO) & SDL_INIT_VIDEO, 0u);
    // Save Picture works as with a window.
    TBitmap *bitmap = nullptr;
    int64_t pts = 0;
    EXPECT_TRUE(WaitUntil([&] { return front->GetCurrentPicture(bitmap, pts); }));
    EndPlayer();
  }
}

TEST_F(HostDrawnTest, YUV420PCarriesTheDecodedFrameUnchanged) {
  std::string quarters = QuarterClip("host-yuv-quarters.mkv", "", "", 4.0);
  std::vector<TAVFramePtr> decoded = DecodeVideo(quarters);
  ASSERT_FALSE(decoded.empty());
  struct TCase {
    const char *Name;
    const char *Filters;
    bool Flipped;   // the picture is the decoded one upside down
    bool OwnPlanes; // the decoder's planes themselves
  };
  const TCase cases[] = {
      {"as decoded", "", false, true},
      // vflip leaves negative line sizes: converted once into rows top-down.
      {"bottom-up rows", "vflip", true, false},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    MakePlayer(THostPictureFormat::YUV420P);
    front->VideoFilters = c.Filters;
    front->HostWindowResized(640, 360);
    // The planes the frame hook saw for each timestamp: the frames queued for display.
    std::mutex planesLock;
    std::map<int64_t, const uint8_t *> planes;
    // (Only where the planes are the decoder's: the hook makes a picture's rows its own.)
    front->FrameHook = c.OwnPlanes;
    front->OnFrameHook = [&](TFFBaseComponent *, TPicture &pic, AVPixelFormat, int, int, int64_t pts) {
      std::lock_guard guard(planesLock);
      planes[pts] = pic.Data[0];
    };
    std::vector<TPicturePtr> kept;
    onPicture = [&](const THostPicture &) {
      if (kept.size() < 5 && last->NewPicture) kept.push_back(last);
    };
    Open(quarters);
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard guard(lock);
      return kept.size() >= 5;
    }));
    front->Stop(true);
    onPicture = nullptr;
    for (const TPicturePtr &p : kept) {
      EXPECT_EQ(p->Format, THostPictureFormat::YUV420P);
      ASSERT_EQ(p->Width, 320);
      ASSERT_EQ(p->Height, 240);
      EXPECT_EQ(p->AreaWidth, 640);
      EXPECT_TRUE(SameRect(p->DisplayRect, {80, 0, 480, 360}));
      ASSERT_NE(p->PTS, AV_NOPTS_VALUE);
      size_t index = size_t(p->PTS / 40000);
      ASSERT_LT(index, decoded.size());
      const AVFrame *f = decoded[index].get();
      {
        std::lock_guard guard(planesLock);
        EXPECT_EQ(p->Data[0] == planes[p->PTS], c.OwnPlanes);
      }
      // Each plane row for row as decoded (turned upside down by vflip).
      int widths[3] = {320, 160, 160}, heights[3] = {240, 120, 120};
      for (int i = 0; i < 3; ++i) {
        ASSERT_GT(p->LineSize[i], 0);
        int mismatches = 0;
        for (int y = 0; y < heights[i]; ++y) {
          int from = c.Flipped ? heights[i] - 1 - y : y;
          mismatches += std::memcmp(p->Data[i] + ptrdiff_t(y) * p->LineSize[i],
                                    f->data[i] + ptrdiff_t(from) * f->linesize[i], widths[i]) != 0;
        }
        EXPECT_EQ(mismatches, 0) << "plane " << i << " of the picture at " << p->PTS;
      }
    }
    EndPlayer();
  }
}

TEST_F(HostDrawnTest, PicturesArriveAtTheirDisplayTimesAndTheFiguresAgree) {
  // 50 pictures, no sound: the pictures follow the external clock.
  std::string clip = QuarterClip("host-timing.mkv", "", "", 2.0);
  MakePlayer(THostPictureFormat::RGB32);
  std::vector<int64_t> timestamps;
  std::vector<double> early; // picture time minus the master clock when it arrived, seconds
  onPicture = [&](const THostPicture &p) {
    if (!p.NewPicture) return;
    timestamps.push_back(p.PTS);
    if (TPlaySession *s = front->Session) early.push_back(p.PTS / 1e6 - GetMasterClock(*s));
  };
  Open(clip);
  auto settled = [&] {
    TPlayerStatsSnapshot f = front->Video.Stats.Snapshot();
    return f.FramesShown + f.FramesDroppedEarly + f.FramesDroppedLate;
  };
  ASSERT_TRUE(WaitUntil([&] { return settled() == 50; }, 20000)) << settled();
  TPlayerStatsSnapshot figures = front->Video.Stats.Snapshot();
  std::lock_guard guard(lock);
  EXPECT_EQ(int64_t(newPictures), figures.FramesShown);
  EXPECT_GT(figures.FramesShown, 0);
  EXPECT_GE(figures.OpenToFirstPicture, 0);
  for (size_t i = 1; i < timestamps.size(); ++i) EXPECT_GT(timestamps[i], timestamps[i - 1]);
  // Never before its time: at most the sync threshold ahead of the clock (late is allowed on a
  // busy machine, and counted as dropped when it is too late).
  for (double ahead : early) EXPECT_LE(ahead, SyncThresholdMax + 0.01);
}

// Live pictures carry the wall clock: the figures keep how old each was when handed over.
TEST_F(HostDrawnTest, ACaptureInputsPicturesCountTheirLatency) {
  RegisterOwnInputFormat(CaptureInputFormat());
  SetTestSourcesEnabled(true);
  MakePlayer(THostPictureFormat::RGB32);
  front->SetInputFormat("capture");
  Open(std::string("video=") + TestPatternName);
  EXPECT_TRUE(WaitUntil([&] { return front->Video.Stats.Snapshot().LatencySamples >= 10; }, 10000));
  TPlayerStatsSnapshot figures = front->Video.Stats.Snapshot();
  EXPECT_GE(figures.LatencyMedian, 0);
  EXPECT_GT(figures.FramesShown, 0);
  EndPlayer();
  UnregisterOwnInputFormat(CaptureInputFormat());
}

TEST_F(HostDrawnTest, AResizeChangesTheAreaAlsoWhilePaused) {
  MakePlayer(THostPictureFormat::RGB32);
  Open(QuarterClip("host-resize.mkv", "", "", 8.0));
  TPicturePtr p;
  ASSERT_TRUE(WaitForPicture([](const THostPicture &p) { return p.Width == 320 && p.Height == 240; }, p));
  front->HostWindowResized(400, 300);
  EXPECT_TRUE(WaitForPicture([](const THostPicture &p) {
    return p.NewPicture && p.Width == 400 && p.Height == 300 && SameRect(p.DisplayRect, {0, 0, 400, 300});
  }, p));
  front->TogglePause();
  ASSERT_TRUE(WaitUntil([&] { return front->Paused(); }));
  front->HostWindowResized(800, 200);
  // A redraw of the paused picture for the new area.
  ASSERT_TRUE(WaitForPicture([](const THostPicture &p) { return p.Width == 800 && p.Height == 200; }, p));
  EXPECT_FALSE(p->NewPicture);
  EXPECT_TRUE(SameRect(p->DisplayRect, {266, 0, 266, 200}));
  ExpectQuarters(ShotOf(*p), {266, 0, 266, 200}, Upright, "paused");
}

TEST_F(HostDrawnTest, AHandlerMayCallThePlayersOperations) {
  std::string clip = QuarterClip("host-handler.mkv", "", "", 8.0);
  struct TCase {
    const char *Name;
    std::function<void(TZIVadaru &)> Call;
    std::function<bool(TZIVadaru &)> Done;
  };
  std::atomic<bool> opened{true}, called{false};
  const TCase cases[] = {
      {"TogglePause", [](TZIVadaru &p) { p.TogglePause(); }, [](TZIVadaru &p) { return p.Paused(); }},
      {"Stop", [](TZIVadaru &p) { p.Stop(false); }, [&](TZIVadaru &p) { return called && !p.Session; }},
      {"Stop waiting", [](TZIVadaru &p) { p.Stop(true); }, [&](TZIVadaru &p) { return called && !p.Session; }},
      {"Open", [&](TZIVadaru &p) { opened = p.Open(clip, 0, false); },
       [&](TZIVadaru &p) { return !opened && p.LastErrorMessage() == OpenOnOwnThreadText; }},
      {"HostWindowResized", [](TZIVadaru &p) { p.HostWindowResized(200, 100); },
       [&](TZIVadaru &) { auto l = Last(); return l && l->Width == 200; }},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TWatchdog watchdog(c.Name, 60);
    MakePlayer(THostPictureFormat::RGB32);
    called = false;
    opened = true;
    onPicture = [&](const THostPicture &p) {
      if (called || !p.NewPicture || newPictures < 3) return;
      called = true;
      c.Call(*front);
    };
    Open(clip);
    EXPECT_TRUE(WaitUntil([&] { return c.Done(*front); }, 10000));
    // It plays on (or stopped, as asked) and goes without waiting for anything.
    EndPlayer();
    onPicture = nullptr;
  }
}

TEST_F(HostDrawnTest, AHeldPictureStaysValidAndThePoolDoesNotGrow) {
  MakePlayer(THostPictureFormat::RGB32);
  TPicturePtr held;
  uint64_t heldSum = 0;
  size_t madeAt10 = 0;
  onPicture = [&](const THostPicture &p) {
    if (!p.NewPicture) return;
    if (!held) {
      held = last;
      heldSum = Checksum(p);
    }
    if (newPictures == 10) madeAt10 = front->Video.HostSink().Pool().Made();
  };
  // A moving test picture: each one differs from the one before.
  Open(MediaFile("host-held.mkv", "-f lavfi -i testsrc=s=320x240:r=25:d=4 -c:v ffv1"));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard guard(lock);
    return newPictures >= 40;
  }, 20000));
  {
    std::lock_guard guard(lock);
    // Steady playback made no picture after the first ten.
    EXPECT_EQ(front->Video.HostSink().Pool().Made(), madeAt10);
    EXPECT_LE(front->Video.HostSink().Pool().Size(), THostPicturePool::MaxPooled);
    EXPECT_NE(Checksum(*last), heldSum); // the pictures do change
  }
  EndPlayer();
  // Unchanged after 40 more, and after the player is gone.
  ASSERT_TRUE(held);
  EXPECT_EQ(Checksum(*held), heldSum);
}

TEST_F(HostDrawnTest, ASessionOfSoundShowsItsWavesAsPictures) {
  std::string tone = SineFile("wav", "", 4.0, 440, 48000, 1);
  for (THostPictureFormat format : {THostPictureFormat::RGB32, THostPictureFormat::YUV420P}) {
    SCOPED_TRACE(int(format));
    MakePlayer(format);
    front->ShowModeSetting = ShowModeWaves;
    front->WaveColor.Set(White);
    front->HostWindowResized(320, 200);
    Open(tone);
    TPicturePtr p;
    EXPECT_TRUE(WaitForPicture([](const THostPicture &p) {
      return p.Visualisation && ShotOf(p).Count(0, 0, 320, 200, White, 0) > 320;
    }, p));
    ASSERT_TRUE(p);
    // The visualisation comes as RGB32 of the area in either format.
    EXPECT_EQ(p->Format, THostPictureFormat::RGB32);
    EXPECT_EQ(p->Width, 320);
    EXPECT_EQ(p->Height, 200);
    TScreenshot shot = ShotOf(*p);
    EXPECT_EQ(shot.Count(0, 0, 320, 200, White, 0) + shot.Count(0, 0, 320, 200, Background, 0), 320 * 200);
    EndPlayer();
  }
}

// SDL started without its video for the host-drawn output adds it for a player with a window.
TEST_F(HostDrawnTest, APlayerWithAWindowStillGetsOneBesideIt) {
  std::string clip = QuarterClip("host-beside.mkv", "", "", 6.0);
  MakePlayer(THostPictureFormat::RGB32);
  Open(clip);
  TPicturePtr p;
  ASSERT_TRUE(WaitForPicture([](const THostPicture &) { return true; }, p));
  ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO) & SDL_INIT_VIDEO, 0u);
  // The host's window, made by Xlib (SDL would start its video for a window of its own).
  std::string display = EnsureDisplay();
  Display *x = XOpenDisplay(display.c_str());
  ASSERT_NE(x, nullptr);
  Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 320, 240, 0, 0, 0);
  XMapWindow(x, window);
  XSync(x, False);
  TZIVadaru windowed;
  ASSERT_TRUE(windowed.Open(clip, window, false)) << windowed.LastErrorMessage();
  EXPECT_TRUE(WaitUntil([&] { return windowed.Video.Stats.Snapshot().FramesShown > 0; }, 8000))
      << windowed.LastErrorMessage();
  // The first one plays on.
  int before;
  {
    std::lock_guard guard(lock);
    before = newPictures;
  }
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard guard(lock);
    return newPictures > before;
  }));
  windowed.Stop(true);
  XDestroyWindow(x, window);
  XCloseDisplay(x);
}

} // namespace
} // namespace ziv
