// Pictures as they were decoded: files of one repeated picture (made losslessly, so that every
// picture of a file is the same) are played by the player at their own size, in a window of
// its own with each render driver and through the host-drawn output, and what is shown is
// compared with ffmpeg's own decode of the file into RGB by its PSNR.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "player/FFPlay.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VideoTestSupport.h"

namespace ziv {
namespace {

using namespace ziv::test;

// A colour test picture of sharp edges and saturated colours: a wrong matrix shifts its
// colours, lost chroma blurs its edges. 50 copies of its first picture. An odd size is cut,
// in RGB, from the next even one (testsrc2 and a crop in YUV round odd sizes down).
std::string Still(int width, int height) {
  return "-f lavfi -i 'testsrc2=s=" + std::to_string(width + width % 2) + "x" +
         std::to_string(height + height % 2) +
         ":r=25,trim=end_frame=1,loop=loop=49:size=1,format=rgb24,crop=" +
         std::to_string(width) + ":" + std::to_string(height) + ":0:0' ";
}

// Where a picture is shown, the columns of the table below.
// The host-drawn YUV420P pictures are converted by the test, by the matrix and range they name.
enum TOutput { oSoftware, oOpenGL, oHostDrawn, OutputCount, oHostYUV = OutputCount };
constexpr const char *OutputNames[OutputCount + 1] = {"software", "opengl", "host-drawn",
                                                      "host-drawn YUV420P"};

struct TFidelityCase {
  const char *Name;
  const char *File;
  // ffmpeg's arguments after the input (Still), and the filters it decodes the file with
  // for the reference (the file's own matrix and range named; a rotation is applied first,
  // as ffmpeg does by itself).
  std::string Make;
  const char *Reference;
  int Width, Height; // as shown: upright
  // Lowest PSNR in dB accepted for each output.
  double Min[OutputCount];
  // Made from this file (a stream copy with a rotation): empty for none.
  const char *RotateFrom = "";
  const char *Rotation = "";
};

const std::string Untagged = "-vf format=yuv420p -c:v libx264 -qp 0 ";

// Pictures that SDL converts itself measure 46-51 dB with its software renderer and 31-32
// with OpenGL, whose shader filters the half-size chroma planes linearly where ffmpeg repeats
// each chroma sample; all others are converted to RGB by the scaler, as ffmpeg does, and are
// the same to the last bit (shown as 99 dB), 10-bit ones 46 dB (ffmpeg's own decode into
// 32-bit RGB differs as much from its decode into 24-bit). Before these pictures were turned
// into RGB, they measured 24-37 dB; the untagged turned ones 24.5. Each threshold keeps a
// margin below what was measured.
constexpr double SDLYUV[OutputCount] = {44, 28, 47};
constexpr double Exact[OutputCount] = {50, 50, 50};
constexpr double TenBit[OutputCount] = {43, 43, 43};
constexpr double HookedMin = 50;

const TFidelityCase Cases[] = {
    {"yuv420p BT.601 (control)", "fidelity-601.mkv",
     "-vf scale=out_color_matrix=bt601:out_range=tv,format=yuv420p -c:v libx264 -qp 0 "
     "-colorspace smpte170m -color_range tv",
     "scale=in_color_matrix=bt601:in_range=tv", 640, 480, {SDLYUV[0], SDLYUV[1], SDLYUV[2]}},
    {"yuv420p BT.709 (control)", "fidelity-709.mkv",
     "-vf scale=out_color_matrix=bt709:out_range=tv,format=yuv420p -c:v libx264 -qp 0 "
     "-colorspace bt709 -color_range tv",
     "scale=in_color_matrix=bt709:in_range=tv", 1280, 720, {SDLYUV[0], SDLYUV[1], SDLYUV[2]}},
    {"MJPEG yuvj420p (control)", "fidelity-mjpeg.avi", "-vf format=yuvj420p -c:v mjpeg -q:v 2",
     "scale=in_color_matrix=bt601:in_range=pc", 640, 480, {SDLYUV[0], SDLYUV[1], SDLYUV[2]}},
    {"VP9 full-range BT.709", "fidelity-vp9-full-709.webm",
     "-vf scale=out_color_matrix=bt709:out_range=pc,format=yuv420p -c:v libvpx-vp9 -lossless 1 "
     "-colorspace bt709 -color_range pc",
     "scale=in_color_matrix=bt709:in_range=pc", 640, 480, {Exact[0], Exact[1], Exact[2]}},
    {"untagged SD rotated 90", "fidelity-untagged-90.mp4", "",
     "scale=in_color_matrix=bt601:in_range=tv", 480, 640, {SDLYUV[0], SDLYUV[1], SDLYUV[2]},
     "fidelity-untagged.mp4", "90"},
    {"untagged SD rotated 270", "fidelity-untagged-270.mp4", "",
     "scale=in_color_matrix=bt601:in_range=tv", 480, 640, {SDLYUV[0], SDLYUV[1], SDLYUV[2]},
     "fidelity-untagged.mp4", "270"},
    {"yuv444p H.264", "fidelity-444-h264.mkv",
     "-vf scale=out_color_matrix=bt709:out_range=tv,format=yuv444p -c:v libx264 -qp 0 "
     "-colorspace bt709 -color_range tv",
     "scale=in_color_matrix=bt709:in_range=tv", 640, 480, {Exact[0], Exact[1], Exact[2]}},
    {"yuv444p FFV1", "fidelity-444-ffv1.mkv",
     "-vf scale=out_color_matrix=bt601:out_range=tv,format=yuv444p -c:v ffv1 "
     "-colorspace smpte170m -color_range tv",
     "scale=in_color_matrix=bt601:in_range=tv", 640, 480, {Exact[0], Exact[1], Exact[2]}},
    {"yuv420p10 H.264", "fidelity-420p10.mkv",
     "-vf scale=out_color_matrix=bt709:out_range=tv,format=yuv420p10le -c:v libx264 -qp 0 "
     "-colorspace bt709 -color_range tv",
     "scale=in_color_matrix=bt709:in_range=tv", 640, 480, {TenBit[0], TenBit[1], TenBit[2]}},
    {"317x239 FFV1", "fidelity-317x239.mkv",
     "-vf scale=out_color_matrix=bt601:out_range=tv,format=yuv420p -c:v ffv1 "
     "-colorspace smpte170m -color_range tv",
     "scale=in_color_matrix=bt601:in_range=tv", 317, 239, {Exact[0], Exact[1], Exact[2]}},
};

std::string MakeFile(const TFidelityCase &c) {
  if (!*c.RotateFrom)
    return MediaFile(c.File, Still(c.Width, c.Height) + c.Make);
  // Decoded 640x480, shown upright as 480x640.
  std::string plain = MediaFile(c.RotateFrom, Still(c.Height, c.Width) + Untagged);
  return MediaFile(c.File, "-i '" + plain + "' -c copy -metadata:s:v:0 rotate=" + c.Rotation);
}

// ffmpeg's decode of the file's first picture, RGB rows top-down.
TScreenshot ReferenceOf(const std::string &path, const TFidelityCase &c) {
  int status = 0;
  TScreenshot shot;
  shot.RGB = [&] {
    std::string out = RunCommand("ffmpeg -nostdin -v error -i '" + path + "' -frames:v 1 -vf '" +
                                     c.Reference + ",format=rgb24' -f rawvideo -",
                                 &status);
    return std::vector<uint8_t>(out.begin(), out.end());
  }();
  EXPECT_EQ(status, 0) << c.Name;
  shot.Width = c.Width;
  shot.Height = c.Height;
  EXPECT_EQ(shot.RGB.size(), size_t(c.Width) * c.Height * 3) << c.Name;
  return shot;
}

// A YUV420P host picture in RGB, converted as a host would, by the matrix and range it names.
TScreenshot ShotOfYUV(const THostPicture &p) {
  TScreenshot shot;
  shot.Width = p.Width;
  shot.Height = p.Height;
  shot.RGB.resize(size_t(p.Width) * p.Height * 3);
  TSwsContextPtr sws(sws_getContext(p.Width, p.Height, AV_PIX_FMT_YUV420P, p.Width, p.Height,
                                    AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr));
  EXPECT_NE(sws, nullptr);
  if (!sws) return shot;
  const int *table = sws_getCoefficients(p.ColourSpace);
  sws_setColorspaceDetails(sws.get(), table, p.FullRange, table, 0, 0, 1 << 16, 1 << 16);
  uint8_t *target[4] = {shot.RGB.data()};
  int targetLineSize[4] = {p.Width * 3};
  sws_scale(sws.get(), p.Data, p.LineSize, 0, p.Height, target, targetLineSize);
  return shot;
}

// PSNR of the picture against the reference over all three colours; 0 when the sizes differ.
double Psnr(const TScreenshot &shown, const TScreenshot &reference) {
  if (shown.Width != reference.Width || shown.Height != reference.Height ||
      shown.RGB.size() != reference.RGB.size() || shown.RGB.empty())
    return 0;
  double sum = 0;
  for (size_t i = 0; i < shown.RGB.size(); ++i) {
    double d = double(shown.RGB[i]) - double(reference.RGB[i]);
    sum += d * d;
  }
  double mse = sum / double(shown.RGB.size());
  // The same to the last bit: shown as 99 dB.
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

class PictureFidelityTest : public TVideoScreenTest {
protected:
  void TearDown() override {
    front.reset();
    ::unsetenv("SDL_RENDER_DRIVER");
    TVideoScreenTest::TearDown();
  }

  // The player, showing the file at the picture's own size; waits for its first pictures.
  // With frameHook a hook sees each picture, and the graph hands over yuv420p.
  void PlayAtOwnSize(const std::string &path, const TFidelityCase &c, THostPictureFormat host,
                     bool frameHook = false) {
    front = std::make_unique<TZIVadaru>();
    if (frameHook) {
      front->FrameHook = true;
      front->OnFrameHook = [](TFFBaseComponent *, TPicture &, AVPixelFormat, int, int, int64_t) {};
    }
    front->ScreenWidth = c.Width;
    front->ScreenHeight = c.Height;
    front->HostPictureFormat = host;
    auto shown = std::make_shared<std::atomic<int>>(0);
    front->OnVideoRender = [shown](TFFBaseComponent *) { *shown += 1; };
    front->OnHostPicture = [this](TFFBaseComponent *, std::shared_ptr<const THostPicture> p) {
      std::lock_guard guard(lock);
      if (p->NewPicture && !p->Visualisation) hostPicture = std::move(p);
    };
    ASSERT_TRUE(front->Open(path, 0, false)) << front->LastErrorMessage();
    ASSERT_TRUE(WaitUntil([&] {
      return *shown >= 3 &&
             (host != THostPictureFormat::None || front->Video.Surface.ScreenHandle());
    }, 10000)) << c.Name;
  }

  // The window's picture once it matches the reference that well (a picture is on screen
  // once the X server shows it), or the last one after 10 s.
  double WindowPsnr(const TScreenshot &reference, double wanted) {
    TWindowHandle window = front->Video.Surface.ScreenHandle();
    double psnr = 0;
    TScreenshot shot;
    WaitForScreen(window, [&](const TScreenshot &s) {
      psnr = Psnr(s, reference);
      return psnr >= wanted;
    }, shot, 10000);
    return psnr;
  }

  double HostPsnr(const TScreenshot &reference) {
    std::shared_ptr<const THostPicture> p;
    {
      std::lock_guard guard(lock);
      p = hostPicture;
    }
    if (!p) return 0;
    return Psnr(p->Format == THostPictureFormat::YUV420P ? ShotOfYUV(*p) : ShotOf(*p), reference);
  }

  // The PSNR of the output against the reference, printed in line; the player is gone after.
  double Measure(const std::string &path, const TFidelityCase &c, const TScreenshot &reference,
                 int output, double wanted, bool frameHook, std::string &line) {
    double psnr = 0;
    if (output == oHostDrawn || output == oHostYUV) {
      ::unsetenv("SDL_RENDER_DRIVER");
      PlayAtOwnSize(path, c,
                    output == oHostYUV ? THostPictureFormat::YUV420P : THostPictureFormat::RGB32,
                    frameHook);
      WaitUntil([&] { return (psnr = HostPsnr(reference)) >= wanted; }, 10000);
    } else {
      ::setenv("SDL_RENDER_DRIVER", OutputNames[output], 1);
      PlayAtOwnSize(path, c, THostPictureFormat::None, frameHook);
      psnr = WindowPsnr(reference, wanted);
    }
    front.reset();
    char figure[64];
    std::snprintf(figure, sizeof figure, " %s %.1f dB", OutputNames[output], psnr);
    line += figure;
    return psnr;
  }

  std::unique_ptr<TZIVadaru> front;
  std::mutex lock;
  std::shared_ptr<const THostPicture> hostPicture;
};

TEST_F(PictureFidelityTest, ShownPicturesMatchFfmpegsDecode) {
  for (const TFidelityCase &c : Cases) {
    SCOPED_TRACE(c.Name);
    std::string path = MakeFile(c);
    ASSERT_FALSE(path.empty());
    TScreenshot reference = ReferenceOf(path, c);
    std::string line = std::string(c.Name) + ":";
    for (int output = 0; output < OutputCount; ++output) {
      SCOPED_TRACE(OutputNames[output]);
      EXPECT_GE(Measure(path, c, reference, output, c.Min[output], false, line), c.Min[output]);
    }
    std::printf("%s\n", line.c_str());
  }
}

// A picture hook and a host that takes YUV420P get yuv420p pictures from the graph: the
// outputs convert those that SDL cannot show exactly themselves, by their own matrix and range,
// at their own size, and the YUV420P host is told them.
TEST_F(PictureFidelityTest, PicturesHandedOnAsYuv420pKeepTheirColoursAndSize) {
  for (const char *name : {"VP9 full-range BT.709", "untagged SD rotated 90", "317x239 FFV1"}) {
    SCOPED_TRACE(name);
    const TFidelityCase *c = nullptr;
    for (const TFidelityCase &k : Cases)
      if (std::string(k.Name) == name) c = &k;
    ASSERT_NE(c, nullptr);
    std::string path = MakeFile(*c);
    ASSERT_FALSE(path.empty());
    TScreenshot reference = ReferenceOf(path, *c);
    std::string line = std::string(name) + " as yuv420p:";
    for (int output : {oSoftware, oHostDrawn, oHostYUV}) {
      SCOPED_TRACE(OutputNames[output]);
      // Through a hook, but for the host that takes yuv420p anyway; SDL converts the turned
      // picture itself, as in the table above.
      double wanted = output == oSoftware && *c->RotateFrom ? SDLYUV[oSoftware] : HookedMin;
      EXPECT_GE(Measure(path, *c, reference, output, wanted, output != oHostYUV, line), wanted);
    }
    std::printf("%s\n", line.c_str());
  }
}

} // namespace
} // namespace ziv
