/*
 * Runs clips through the player's video output and reads the result back as pixels. A clip made by
 * ffmpeg is opened into a session by LoadVideoClip, its packets are queued by StartVideoClip, and
 * the play thread shows the pictures in a THostWindow; ShowNow does the same for one picture
 * without threads. Screenshots come from ImageMagick as PPM text and bytes, which FromPpm turns
 * into a TScreenshot for the colour checks. SDL must be running on X11 before a window is made,
 * and the player has to go before the window it draws into.
 */
#include "tests/support/VideoTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "binding/MyUtils.h"
#include "binding/Supplements.h"
#include "player/engine/EngineThreads.h"
#include "player/window/SDLLoader.h"
#include "tests/support/TestSupport.h"

#include <SDL_syswm.h>

namespace ziv::test {

void StartX11SDL() {
  // An ASSERT leaves only this function. Called from SetUp, a fatal failure here also keeps the
  // test body from running.
  ASSERT_FALSE(EnsureOwnDisplay().empty());
  // Registered after the X server's own stop, so run before it: SDL must let go of the
  // display before the server goes, or Xlib ends the process on the lost connection.
  static bool quitRegistered = false;
  // Every test's SetUp comes through here, but the exit handler must be registered once per
  // process.
  if (!quitRegistered) {
    quitRegistered = true;
    std::atexit([] {
      if (TSDLLoader *loader = TSDLLoader::Existing()) loader->LockedShutdown();
    });
  }
  LoadPlayerLibraries();
  TSDLLoader *loader = TSDLLoader::Instance();
  ASSERT_NE(loader, nullptr);
  // SDL has one video driver at a time, so one started with another driver is shut down before x11
  // is asked for.
  if (loader->Started() && loader->CurrentVideoDriver != "x11") loader->LockedShutdown();
  static const int user = 0;
  ASSERT_TRUE(loader->Start(&user, "dummy", true, "x11")) << loader->LastError;
}

THostWindow::THostWindow(int width, int height) {
  // Made and destroyed as the player does its own windows: never beside the event pump.
  std::lock_guard lock(SDLWindowLock());
  window_ = SDL_CreateWindow("host", 0, 0, width, height, SDL_WINDOW_SHOWN);
  EXPECT_NE(window_, nullptr) << SDL_GetError();
  if (!window_) return;
  SDL_SysWMinfo info{};
  // SDL_GetWindowWMInfo fails unless the caller has filled in the SDL version it was built with.
  SDL_VERSION(&info.version);
  EXPECT_TRUE(SDL_GetWindowWMInfo(window_, &info)) << SDL_GetError();
  // The x11 member of the union is the valid one only under SDL's X11 driver, which StartX11SDL
  // asks for.
  handle_ = TWindowHandle(info.info.x11.window);
}

THostWindow::~THostWindow() {
  std::lock_guard lock(SDLWindowLock());
  if (window_) SDL_DestroyWindow(window_);
}

void THostWindow::Resize(int width, int height) {
  if (window_) SDL_SetWindowSize(window_, width, height);
}

TRGBColor TScreenshot::At(int x, int y) const {
  if (x < 0 || y < 0 || x >= Width || y >= Height) return {};
  // Rows follow each other without padding: in a picture 320 wide, pixel (2, 1) begins at byte
  // (320 + 2) * 3 = 966.
  const uint8_t *p = RGB.data() + (size_t(y) * Width + x) * 3;
  return {p[0], p[1], p[2]};
}

TRGBColor TScreenshot::Mean(int x, int y, int w, int h) const {
  long sum[3] = {0, 0, 0}, n = 0;
  // Only pixels inside the picture are summed and counted, so a patch over the edge is not
  // darkened: x = -8 with w = 16 averages columns 0 to 7.
  for (int j = std::max(y, 0); j < std::min(y + h, Height); ++j)
    for (int i = std::max(x, 0); i < std::min(x + w, Width); ++i) {
      TRGBColor c = At(i, j);
      sum[0] += c.R;
      sum[1] += c.G;
      sum[2] += c.B;
      ++n;
    }
  // A rectangle wholly outside the picture has no pixels to divide by.
  if (!n) return {};
  return {uint8_t(sum[0] / n), uint8_t(sum[1] / n), uint8_t(sum[2] / n)};
}

int TScreenshot::Count(int x, int y, int w, int h, TRGBColor color, int tolerance) const {
  int n = 0;
  // Not clipped as in Mean: a pixel outside is compared with the default colour that At returns
  // for it.
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) n += Near(At(i, j), color, tolerance);
  return n;
}

bool Near(TRGBColor a, TRGBColor b, int tolerance) {
  // Each channel is judged by itself: with tolerance 40, (255,0,0) is near (216,39,0) but not near
  // (214,0,0), whose red is 41 away.
  return std::abs(a.R - b.R) <= tolerance && std::abs(a.G - b.G) <= tolerance &&
         std::abs(a.B - b.B) <= tolerance;
}

std::string ToString(TRGBColor c) {
  char text[32];
  std::snprintf(text, sizeof text, "(%d,%d,%d)", c.R, c.G, c.B);
  return text;
}

namespace {

// P6 <width> <height> <maxval> and one whitespace before the pixels.
TScreenshot FromPpm(const std::string &ppm) {
  TScreenshot shot;
  std::istringstream header(ppm);
  std::string magic;
  int maxval = 0;
  header >> magic >> shot.Width >> shot.Height >> maxval;
  // A number that could not be read fails this check as well. The caller then gets an empty
  // picture and the test goes on, marked as failed.
  if (magic != "P6" || maxval != 255 || shot.Width <= 0 || shot.Height <= 0) {
    ADD_FAILURE() << "not a screenshot: " << ppm.substr(0, 20);
    return {};
  }
  // Exactly one byte is skipped after maxval, since a pixel byte may look like whitespace too. For
  // "P6\n320 240\n255\n" tellg gives 14 and the pixels begin at 15.
  size_t offset = size_t(header.tellg()) + 1;
  size_t bytes = size_t(shot.Width) * shot.Height * 3;
  // Checked before the copy, which would otherwise read past the end of the string; bytes beyond
  // the picture are ignored.
  if (ppm.size() < offset + bytes) {
    ADD_FAILURE() << "short screenshot";
    return {};
  }
  shot.RGB.assign(ppm.begin() + ptrdiff_t(offset), ppm.begin() + ptrdiff_t(offset + bytes));
  return shot;
}

} // namespace

TScreenshot Screenshot(TWindowHandle window) {
  char command[128];
  // The option -depth 8 gives the maxval of 255 that FromPpm insists on.
  std::snprintf(command, sizeof command, "import -window 0x%lx -depth 8 ppm:- 2>/dev/null",
                static_cast<unsigned long>(window));
  int status = 0;
  std::string ppm = RunCommand(command, &status);
  EXPECT_EQ(status, 0) << "import failed";
  return FromPpm(ppm);
}

TScreenshot ReadPicture(const std::string &path) {
  int status = 0;
  std::string ppm = RunCommand("convert '" + path + "' -depth 8 ppm:- 2>/dev/null", &status);
  EXPECT_EQ(status, 0) << "convert could not read " << path;
  return FromPpm(ppm);
}

bool WaitForScreen(TWindowHandle window, const std::function<bool(const TScreenshot &)> &ready,
                   TScreenshot &shot, int milliseconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    ProcessMessages();
    shot = Screenshot(window);
    // The picture is judged before the clock is looked at, so even a wait of 0 ms takes one
    // screenshot. The call can overrun its limit by the time a screenshot takes.
    if (ready(shot)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string QuarterClip(const std::string &name, const std::string &filters,
                        const std::string &extra, double seconds) {
  // The source is red all over and the boxes paint the other three quarters, which leaves red at
  // the top left. Further filters come after the boxes and so act on the finished quarters.
  std::string vf = "drawbox=x=160:y=0:w=160:h=120:color=lime:t=fill,"
                   "drawbox=x=0:y=120:w=160:h=120:color=blue:t=fill,"
                   "drawbox=x=160:y=120:w=160:h=120:color=gray:t=fill";
  if (!filters.empty()) vf += "," + filters;
  // FFV1 is lossless, so the colours shift only through the conversion to yuv420p. The default 0.4
  // s at 25 a second makes 10 pictures.
  return MediaFile(name, "-f lavfi -i color=c=red:s=320x240:r=25:d=" + std::to_string(seconds) +
                             " -vf " + vf + " -c:v ffv1 -pix_fmt yuv420p " + extra);
}

TVideoTestPlayer::TVideoTestPlayer() { Output.Hooks.BuildVideoGraph = TestVideoGraph(); }

TVideoTestPlayer::~TVideoTestPlayer() {
  // Done here and not left to the base class: during this body Output still exists and the virtual
  // calls still reach this class's overrides.
  Stop(true);
  if (Session) CloseSession();
}

TPlaySession *TVideoTestPlayer::OpenSession(bool startPaused) {
  std::unique_ptr<TPlaySession> session;
  EXPECT_EQ(NewPlaySession(*this, startPaused, session), 0);
  if (!session) return nullptr;
  // AdoptSession takes over ownership; the pointer kept in Session and returned to the caller does
  // not own the session.
  TPlaySession *s = AdoptSession(std::move(session));
  s->OpenStatus = 1;
  s->ShowMode = ShowModeVideo;
  s->MaxFrameDuration = MaxFrameDurationDiscontinuous;
  Session = s;
  return s;
}

TVideoGraphBuilder TestVideoGraph(const std::string &filters) {
  // The filter text is captured by value, because the builder is kept in a hook and called after
  // the argument is gone.
  return [filters](AVFilterGraph *graph, TPlaySession &s, AVFrame *frame) -> int {
    AVStream *st = s.VideoSt;
    AVRational tb = st ? st->time_base : AVRational{1, 25};
    AVRational sar = frame->sample_aspect_ratio;
    char args[256];
    // A zero denominator in the aspect ratio is written as 1, so that the buffer source gets a
    // valid fraction; 0/1 means unknown.
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
                  frame->width, frame->height, frame->format, tb.num, tb.den, sar.num,
                  sar.den > 0 ? sar.den : 1);
    if (st) {
      AVRational rate = ziv::av_guess_frame_rate(nullptr, st, nullptr);
      // An unknown rate comes back with a zero numerator, and the option is then left out.
      if (rate.num && rate.den)
        std::snprintf(args + strlen(args), sizeof args - strlen(args), ":frame_rate=%d/%d",
                      rate.num, rate.den);
    }
    AVFilterContext *source = nullptr, *sink = nullptr;
    int ret = avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "test_buffer",
                                           args, nullptr, graph);
    if (ret < 0) return ret;
    ret = avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"),
                                       "test_buffersink", nullptr, nullptr, graph);
    if (ret < 0) return ret;
    if (filters.empty()) {
      ret = avfilter_link(source, 0, sink, 0);
    } else {
      // The names are seen from outside the filter text: "outputs" is the source's open end, which
      // feeds the text's "in", and "inputs" is the sink's, which takes its "out".
      AVFilterInOut *outputs = avfilter_inout_alloc(), *inputs = avfilter_inout_alloc();
      if (!outputs || !inputs) {
        avfilter_inout_free(&outputs);
        avfilter_inout_free(&inputs);
        return AVERROR(ENOMEM);
      }
      // The names must come from FFmpeg's allocator, because avfilter_inout_free releases them
      // along with the entries.
      outputs->name = av_strdup("in");
      outputs->filter_ctx = source;
      inputs->name = av_strdup("out");
      inputs->filter_ctx = sink;
      ret = avfilter_graph_parse_ptr(graph, filters.c_str(), &inputs, &outputs, nullptr);
      avfilter_inout_free(&outputs);
      avfilter_inout_free(&inputs);
    }
    if (ret < 0) return ret;
    if ((ret = avfilter_graph_config(graph, nullptr)) < 0) return ret;
    // Set only once the graph is configured, so a failed build leaves the session's filter
    // pointers as they were. Both filters belong to the graph.
    s.InVideoFilter = source;
    s.OutVideoFilter = sink;
    return 0;
  };
}

TVideoClip LoadVideoClip(TVideoTestPlayer &player, const std::string &path, bool startPaused) {
  TVideoClip clip;
  clip.Session = player.OpenSession(startPaused);
  if (!clip.Session) return clip;
  TOpenedStream stream = OpenStream(path, AVMEDIA_TYPE_VIDEO);
  clip.Packets = stream.ReadAll();
  clip.StreamIndex = stream.StreamIndex;
  TPlaySession &s = *clip.Session;
  s.VideoStream = stream.StreamIndex;
  s.VideoSt = stream.Stream;
  // VideoSt points into this format context, so the session takes the context over as well. The
  // packets were read out before that, while stream still held it.
  s.FormatContext = std::move(stream.Format);
  // As the play thread does when it starts: a paused start is reported after it.
  player.PostPlayStarted();
  EXPECT_EQ(DecoderInit(s.VideoDecoder, std::move(stream.Codec), &s.VideoPackets,
                        s.ReadWakeup.get()),
            0);
  return clip;
}

void StartVideoClip(TVideoTestPlayer &player, TVideoClip &clip,
                    const std::function<void()> &beforeDecoding) {
  TPlaySession &s = *clip.Session;
  // The decoder's start begins the queue's serial: packets go in after it. They go in under
  // the queue's lock (SDL's mutexes are recursive, the puts take it again), which the decoder
  // waits for: how far it gets meanwhile does not hang on the machine's load.
  ASSERT_EQ(player.Output.StartVideoDecoder(s), 0);
  // Held until the function returns, so beforeDecoding runs under it too; a failed ASSERT also
  // releases it.
  TSDLMutexGuard queueLock(s.VideoPackets.Mutex.get());
  for (const TAVPacketPtr &pkt : clip.Packets) {
    // Clones are queued, so clip.Packets keeps its own packets.
    TAVPacketPtr copy = ClonePacket(pkt.get());
    ASSERT_EQ(PacketQueuePut(s.VideoPackets, copy.get()), 0);
  }
  TAVPacketPtr end(av_packet_alloc());
  ASSERT_EQ(PacketQueuePutNullPacket(s.VideoPackets, end.get(), clip.StreamIndex), 0);
  if (beforeDecoding) beforeDecoding();
}

std::vector<TAVFramePtr> DecodeVideo(const std::string &path, int maxFrames) {
  std::vector<TAVFramePtr> frames;
  TOpenedStream stream = OpenStream(path, AVMEDIA_TYPE_VIDEO);
  if (!stream.Codec) return frames;
  auto receive = [&] {
    for (;;) {
      TAVFramePtr frame(av_frame_alloc());
      if (avcodec_receive_frame(stream.Codec.get(), frame.get()) < 0) return;
      // Pictures beyond maxFrames are still received and then dropped, so the decoder is emptied
      // before the next packet is sent.
      if (int(frames.size()) < maxFrames) frames.push_back(std::move(frame));
    }
  };
  for (const TAVPacketPtr &pkt : stream.ReadAll()) {
    avcodec_send_packet(stream.Codec.get(), pkt.get());
    receive();
  }
  // A null packet puts the decoder into draining, which brings out the pictures it held back for
  // reordering or threading.
  avcodec_send_packet(stream.Codec.get(), nullptr);
  receive();
  return frames;
}

void TVideoScreenTest::MakePlayer(int width, int height) {
  // The old player goes first, because assigning the new host destroys the window that player
  // draws into.
  player.reset();
  host = std::make_unique<THostWindow>(width, height);
  player = std::make_unique<TVideoTestPlayer>();
  player->Output.Settings.BackgroundColor.Set(Background);
  player->Output.SetScreenHandle(host->Handle());
  // As the file-open notice leaves it: the drawing size is the host window's.
  player->ScreenWidth = width;
  player->ScreenHeight = height;
}

void TVideoScreenTest::Play(const std::string &clip, const std::string &filters, int width,
                            int height, int pictures) {
  MakePlayer(width, height);
  StartPlaying(clip, filters, pictures);
}

void TVideoScreenTest::StartPlaying(const std::string &clip, const std::string &filters,
                                    int pictures) {
  TVideoOutput &out = player->Output;
  out.Hooks.BuildVideoGraph = TestVideoGraph(filters);
  out.Stats.MarkOpen(av_gettime_relative());
  TVideoClip loaded = LoadVideoClip(*player, clip);
  ASSERT_NE(loaded.Session, nullptr);
  StartVideoClip(*player, loaded);
  ASSERT_TRUE(TPlayThread::Launch(*player));
  ASSERT_TRUE(WaitUntil([&] { return out.Stats.Snapshot().FramesShown >= pictures; }));
}

TPlaySession *TVideoScreenTest::Prepare(int width, int height) {
  MakePlayer(width, height);
  TPlaySession *s = LoadVideoClip(*player, QuarterClip("present-quarters.mkv")).Session;
  // Queues start aborted: this one is fed by the test itself.
  if (s) PacketQueueStart(s->VideoPackets);
  return s;
}

void TVideoScreenTest::ShowNow(TPlaySession &s, const AVFrame *frame, double pts) {
  TAVFramePtr copy(av_frame_clone(frame));
  // The picture carries the packet queue's current serial, as one decoded from that queue would.
  ASSERT_EQ(player->Output.QueuePicture(s, copy.get(), s.VideoPackets.Serial, -1, 0.04, pts), 0);
  FrameQueueNext(s.PictureFrames);
  s.ForceRefresh = 1;
  player->Output.DisplayStep(s);
}

bool TVideoScreenTest::Quarters(const TScreenshot &shot, SDL_Rect r, const TRGBColor (&colors)[4],
                                const std::string &what, int tolerance, bool report) {
  // The centres lie at one and three quarters of each side. For CentredRect (80, 0, 480, 360) that
  // gives x = 200 and 440, y = 90 and 270, and the first patch covers 192 to 207 by 82 to 97, well
  // away from the borders where scaling blends colours.
  const int xs[2] = {r.x + r.w / 4, r.x + 3 * r.w / 4};
  const int ys[2] = {r.y + r.h / 4, r.y + 3 * r.h / 4};
  bool all = true;
  for (int i = 0; i < 4; ++i) {
    TRGBColor got = shot.Mean(xs[i % 2] - 8, ys[i / 2] - 8, 16, 16);
    bool near = Near(got, colors[i], tolerance);
    // The loop goes on after a mismatch, so that a report names each wrong quarter. With report
    // off, the result can serve as a condition for WaitForScreen.
    all = all && near;
    if (!near && report)
      ADD_FAILURE() << what << ": quarter " << i << " is " << ToString(got) << ", wanted "
                    << ToString(colors[i]);
  }
  return all;
}

TScreenshot ShotOf(const THostPicture &p) {
  TScreenshot shot;
  shot.Width = p.Width;
  shot.Height = p.Height;
  shot.RGB.resize(size_t(p.Width) * p.Height * 3);
  for (int y = 0; y < p.Height; ++y)
    for (int x = 0; x < p.Width; ++x) {
      // Rows are stepped by LineSize, which may be more than 4 bytes times the width. Each pixel
      // lies as blue, green, red and an unused byte, so the order is turned round for RGB.
      const uint8_t *bgrx = p.Data[0] + ptrdiff_t(y) * p.LineSize[0] + x * 4;
      uint8_t *rgb = shot.RGB.data() + (size_t(y) * p.Width + x) * 3;
      rgb[0] = bgrx[2];
      rgb[1] = bgrx[1];
      rgb[2] = bgrx[0];
    }
  return shot;
}

} // namespace ziv::test
