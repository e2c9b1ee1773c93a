// A rate asked of the pipewire input format is met both by a node of a fixed rate (a
// camera) and by a screen, which gives its pictures as they change up to a most rate.
#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include "binding/AVFormatStubs.h"
#include "capture/PipeWireInput.h"
#include "tests/support/FakeCamera.h"
#include "tests/support/OwnGnomeSession.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

struct TContextDeleter {
  void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
using TContext = std::unique_ptr<AVFormatContext, TContextDeleter>;

constexpr const char *AskedRate = "framerate=30";

TEST(ScreenCastRateTest, ARateAskedIsMetByACameraAndByAScreen) {
  test::LoadPlayerLibraries();
  test::TOwnGnomeSession session("rate");
  ASSERT_TRUE(session.Start()) << session.Error();
  test::TFakeCamera camera("lumacap-rate-camera", "Rate Camera", {.Rate = 30});
  ASSERT_TRUE(camera.Start()) << camera.Error();
  // Mutter's own screen cast of the monitor: its node offers pictures as the screen changes,
  // up to 60 a second.
  std::string node = session.CastMonitor();
  ASSERT_FALSE(node.empty()) << session.Error();

  struct TCase {
    const char *Name;
    std::string Url;
  };
  for (const TCase &c : {TCase{"camera", camera.Name()}, TCase{"screen", node}}) {
    SCOPED_TRACE(c.Name);
    std::atomic<bool> interrupted{false};
    AVFormatContext *context = avformat_alloc_context();
    context->interrupt_callback = {
        [](void *flag) { return int(static_cast<std::atomic<bool> *>(flag)->load()); }, &interrupted};
    AVDictionary *options = nullptr;
    av_dict_parse_string(&options, AskedRate, "=", " ", 0);
    int ret = avformat_open_input(&context, c.Url.c_str(), PipeWireInputFormat(), &options);
    av_dict_free(&options);
    TContext owned(ret < 0 ? nullptr : context);
    ASSERT_EQ(ret, 0) << "open of " << c.Url << " failed";
    ASSERT_EQ(owned->nb_streams, 1u);
    EXPECT_EQ(av_q2d(owned->streams[0]->avg_frame_rate), 30.0);
  }
}

} // namespace
} // namespace ziv
