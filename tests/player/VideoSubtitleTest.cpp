// Bitmap subtitles: DVD subtitle packets made here with the media library's own encoder, read
// by the subtitle decoder thread, drawn over the picture from their start, clamped to it, and
// gone after their end.
#include <cstring>
#include <functional>
#include <mutex>

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"
#include "tests/support/VideoTestSupport.h"

namespace ziv {
namespace {

struct TSubtitleCodecDeleter {
  void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};

// One subtitle with two white boxes (one reaching past the right edge of a 320x240 picture),
// shown from startMs to endMs after its pts, as a DVD subtitle packet.
TAVPacketPtr EncodeSubtitle(AVCodecContext *encoder, int64_t ptsMs, uint32_t startMs, uint32_t endMs) {
  struct TBox {
    int X, Y, W, H;
  } boxes[] = {{110, 180, 100, 30}, {280, 20, 100, 20}};
  AVSubtitleRect rects[2]{};
  AVSubtitleRect *list[2] = {&rects[0], &rects[1]};
  std::vector<uint8_t> pixels[2];
  uint32_t palette[4] = {0x00000000, 0xFFFFFFFF, 0xFF000000, 0xFF808080};
  for (int i = 0; i < 2; ++i) {
    AVSubtitleRect &r = rects[i];
    r.type = SUBTITLE_BITMAP;
    r.x = boxes[i].X;
    r.y = boxes[i].Y;
    r.w = boxes[i].W;
    r.h = boxes[i].H;
    r.nb_colors = 4;
    pixels[i].assign(size_t(r.w) * r.h, 1);
    r.data[0] = pixels[i].data();
    r.linesize[0] = r.w;
    r.data[1] = reinterpret_cast<uint8_t *>(palette);
    r.linesize[1] = sizeof palette;
  }
  AVSubtitle sub{};
  sub.format = 0;
  sub.start_display_time = startMs;
  sub.end_display_time = endMs;
  sub.num_rects = 2;
  sub.rects = list;
  sub.pts = ptsMs * 1000;
  std::vector<uint8_t> buffer(1 << 16);
  int size = avcodec_encode_subtitle(encoder, buffer.data(), int(buffer.size()), &sub);
  EXPECT_GT(size, 0);
  TAVPacketPtr pkt(av_packet_alloc());
  if (size <= 0 || av_new_packet(pkt.get(), size) < 0) return nullptr;
  std::memcpy(pkt->data, buffer.data(), size_t(size));
  pkt->pts = pkt->dts = ptsMs;
  pkt->duration = endMs;
  return pkt;
}

class VideoSubtitleTest : public test::TVideoScreenTest {
protected:
  // Plays the 3 s quarter clip with one subtitle from 0.5 s to 2.0 s, its second box reaching
  // past the picture's right edge; before, output may choose the player's output.
  TPlaySession *PlaySubtitled(const std::function<void()> &output = nullptr) {
    const AVCodec *encoderCodec = avcodec_find_encoder(AV_CODEC_ID_DVD_SUBTITLE);
    const AVCodec *decoderCodec = avcodec_find_decoder(AV_CODEC_ID_DVD_SUBTITLE);
    EXPECT_NE(encoderCodec, nullptr);
    EXPECT_NE(decoderCodec, nullptr);
    if (!encoderCodec || !decoderCodec) return nullptr;
    std::unique_ptr<AVCodecContext, TSubtitleCodecDeleter> encoder(avcodec_alloc_context3(encoderCodec));
    // A wider canvas than the picture: the second box reaches past the picture's edge.
    encoder->width = 400;
    encoder->height = 240;
    encoder->time_base = {1, 1000};
    EXPECT_GE(avcodec_open2(encoder.get(), encoderCodec, nullptr), 0);

    TCodecContextPtr decoder(avcodec_alloc_context3(decoderCodec));
    decoder->width = 320;
    decoder->height = 240;
    decoder->pkt_timebase = {1, 1000};
    if (encoder->extradata_size > 0) {
      decoder->extradata = static_cast<uint8_t *>(
          av_mallocz(size_t(encoder->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE));
      std::memcpy(decoder->extradata, encoder->extradata, size_t(encoder->extradata_size));
      decoder->extradata_size = encoder->extradata_size;
    }
    EXPECT_GE(avcodec_open2(decoder.get(), decoderCodec, nullptr), 0);
    // The stream's size is the picture's, whatever canvas the subtitles were made on.
    decoder->width = 320;
    decoder->height = 240;
    // From 0.5 s to 2.0 s of the clip.
    TAVPacketPtr packet = EncodeSubtitle(encoder.get(), 500, 0, 1500);
    if (!packet) return nullptr;

    MakePlayer();
    if (output) output();
    test::TVideoClip clip =
        test::LoadVideoClip(*player, test::QuarterClip("present-quarters-long.mkv", "", "", 3.0));
    TPlaySession *s = clip.Session;
    s->SubtitleSt = s->VideoSt.load();
    EXPECT_EQ(DecoderInit(s->SubtitleDecoder, std::move(decoder), &s->SubtitlePackets,
                          s->ReadWakeup.get()),
              0);
    EXPECT_EQ(player->Output.StartSubtitleDecoder(*s), 0);
    EXPECT_EQ(PacketQueuePut(s->SubtitlePackets, packet.get()), 0);
    test::StartVideoClip(*player, clip);
    EXPECT_TRUE(TPlayThread::Launch(*player));
    return s;
  }
};

TEST_F(VideoSubtitleTest, BitmapSubtitlesAppearClampedAndExpire) {
  TPlaySession *s = PlaySubtitled();
  ASSERT_NE(s, nullptr);

  // The first box, picture (110,180)-(210,210): on screen from (245,270) to (395,315).
  auto boxShown = [](const test::TScreenshot &shot) {
    return test::Near(shot.Mean(300, 280, 40, 25), test::White, 24);
  };
  test::TScreenshot shot;
  ASSERT_TRUE(test::WaitForScreen(host->Handle(), boxShown, shot));
  {
    TFrameSlot *shown = FrameQueuePeekLast(s->PictureFrames);
    std::lock_guard guard(shown->SlotLock);
    EXPECT_GE(shown->Pts, 0.5) << "not before its start";
  }
  // The second box is cut at the picture's right edge (screen x 560): the bar stays clear.
  EXPECT_TRUE(test::Near(shot.Mean(510, 35, 40, 20), test::White, 24));
  EXPECT_EQ(shot.Count(562, 0, 78, 360, Background, 8), 78 * 360);

  ASSERT_TRUE(test::WaitForScreen(host->Handle(), [&](const test::TScreenshot &shot) {
    return !boxShown(shot);
  }, shot));
  EXPECT_GE(s->VideoSyncClock.Pts, 2.0) << "gone only after its end";
  ExpectQuarters(shot, CentredRect, Upright, "after the subtitle");
}

// The host-drawn output blends the same subtitle into its RGB32 pictures, stretched with the
// picture into its rectangle, and takes it away after its end.
TEST_F(VideoSubtitleTest, HostDrawnPicturesCarryTheSubtitleInTheirPixels) {
  // Shared with the handler, which the player may still call while the test ends.
  struct TLast {
    std::mutex Lock;
    std::shared_ptr<const THostPicture> Picture;
  };
  auto received = std::make_shared<TLast>();
  TPlaySession *s = PlaySubtitled([&] {
    player->Output.SelectOutput(THostPictureFormat::RGB32);
    player->ScreenWidth = 640;
    player->ScreenHeight = 360;
    player->Output.Settings.BackgroundColor.Set(Background);
    player->Output.Settings.OnHostPicture = [received](TFFBaseComponent *,
                                                       std::shared_ptr<const THostPicture> p) {
      std::lock_guard guard(received->Lock);
      received->Picture = std::move(p);
    };
  });
  ASSERT_NE(s, nullptr);
  auto shotOf = [&] {
    test::TScreenshot shot;
    std::lock_guard guard(received->Lock);
    const std::shared_ptr<const THostPicture> &last = received->Picture;
    if (!last || last->Format != THostPictureFormat::RGB32) return shot;
    shot.Width = last->Width;
    shot.Height = last->Height;
    for (int y = 0; y < last->Height; ++y)
      for (int x = 0; x < last->Width; ++x) {
        const uint8_t *p = last->Data[0] + ptrdiff_t(y) * last->LineSize[0] + x * 4;
        shot.RGB.insert(shot.RGB.end(), {p[2], p[1], p[0]});
      }
    return shot;
  };
  auto boxShown = [](const test::TScreenshot &shot) {
    return test::Near(shot.Mean(300, 280, 40, 25), test::White, 24);
  };
  test::TScreenshot shot;
  ASSERT_TRUE(test::WaitUntil([&] { return boxShown(shot = shotOf()); }));
  EXPECT_TRUE(test::Near(shot.Mean(510, 35, 40, 20), test::White, 24));
  EXPECT_EQ(shot.Count(562, 0, 78, 360, Background, 8), 78 * 360);
  ASSERT_TRUE(test::WaitUntil([&] {
    shot = shotOf();
    return shot.Width == 640 && !boxShown(shot);
  }, 8000)) << "picture clock " << s->VideoSyncClock.Pts.load() << ", shown "
             << player->Output.Stats.Snapshot().FramesShown << ", dropped early " << s->FrameDropsEarly.load()
             << ", late " << s->FrameDropsLate.load();
  EXPECT_GE(s->VideoSyncClock.Pts, 2.0) << "gone only after its end";
  ExpectQuarters(shot, CentredRect, Upright, "after the subtitle");
}

} // namespace
} // namespace ziv
