// DecodeFrame on packets of real files: draining, serial changes, timestamp choices, audio
// timestamp continuation, subtitles and the decoder thread's start and abort.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "player/engine/Decoder.h"
#include "tests/support/PlayerTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

// Two closed groups of 25 pictures with B-frames, so the codec holds pictures back.
std::string VideoFile() {
  // 25 pictures per second for 2 seconds give 50. The huge scene-change threshold keeps extra key
  // frames out, so the second group starts at packet 25, and being closed it decodes without the
  // first.
  return test::MediaFile("decoder-video.mp4",
                         "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -c:v mpeg4 "
                         "-bf 2 -g 25 -flags +cgop -sc_threshold 1000000000");
}

// The tests feed the session's own queues by hand and mostly call DecodeFrame directly.
// DecodeFrame waits on an empty queue, so a test that decodes in its own thread must queue enough
// packets, or end with a null packet, before calling it.
class DecoderTest : public testing::Test {
protected:
  void SetUp() override {
    test::StartDummySDL();
    session = player.OpenSession();
    ASSERT_NE(session, nullptr);
  }
  // Sets the decoder up on the session's video queue and starts the queue.
  void InitDecoder(TDecoder &d, test::TOpenedStream &s, TPacketQueue &q) {
    // The codec context moves into the decoder, while the stream and its index in s stay usable.
    // Starting the queue begins a new serial, so packets must be put after this call or they count
    // as old.
    ASSERT_EQ(DecoderInit(d, std::move(s.Codec), &q, session->ReadWakeup.get()), 0);
    PacketQueueStart(q);
  }
  void Put(TPacketQueue &q, const AVPacket *pkt) {
    // The queue gets a clone, so the test's packets keep their timestamps for later comparison.
    TAVPacketPtr copy = test::ClonePacket(pkt);
    ASSERT_EQ(PacketQueuePut(q, copy.get()), 0);
  }
  // The null packet marks the end of the data: it makes the codec give out the pictures it still
  // holds.
  void PutNull(TPacketQueue &q, int streamIndex) {
    TAVPacketPtr empty(av_packet_alloc());
    ASSERT_EQ(PacketQueuePutNullPacket(q, empty.get(), streamIndex), 0);
  }
  test::TTestPlayer player;
  TPlaySession *session = nullptr;
  // Declared after the player and so destroyed first, while the queue it was set up on still
  // exists.
  TDecoder decoder;
};

// Decoding runs in a second thread because it has to wait on the empty queue while this one
// decides when the null packet comes.
TEST_F(DecoderTest, RemainingPicturesComeOutAfterTheNullPacketThenTheEnd) {
  test::TOpenedStream s = test::OpenStream(VideoFile(), AVMEDIA_TYPE_VIDEO);
  std::vector<TAVPacketPtr> packets = s.ReadAll();
  ASSERT_EQ(packets.size(), 50u);
  TPacketQueue &q = session->VideoPackets;
  InitDecoder(decoder, s, q);

  std::atomic<int> frames{0};
  // Written by the decoding thread and read only after join, so it needs no atomic.
  int result = 99;
  std::thread decoding([&] {
    TAVFramePtr frame(av_frame_alloc());
    while ((result = DecodeFrame(decoder, frame.get(), nullptr, player)) > 0) {
      frames += 1;
      av_frame_unref(frame.get());
    }
  });
  for (const TAVPacketPtr &pkt : packets) Put(q, pkt.get());
  // Let the decoder take every packet; the codec keeps the pictures it cannot show yet.
  ASSERT_TRUE(test::WaitUntil([&] { return q.PacketCount == 0; }));
  // An empty queue only shows that the last packet was taken, not that its picture was counted.
  // The loop therefore waits until the count stays the same for 50 ms; the -1 forces at least one
  // round.
  int stable = -1;
  while (stable != frames) {
    stable = frames;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Finished stays 0 until the codec is drained and then holds the serial that came to its end, as
  // checked below.
  EXPECT_EQ(decoder.Finished, 0);
  PutNull(q, s.StreamIndex);
  decoding.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(frames, 50) << "every picture, the held-back ones after the null packet";
  EXPECT_GT(frames - stable, 0) << "some pictures came only after the null packet";
  EXPECT_EQ(decoder.Finished, q.Serial);
  std::printf("%d pictures before the null packet, %d after it\n", stable, frames - stable);
}

TEST_F(DecoderTest, PacketsOfAnOldSerialAreDroppedAndTheCodecFlushed) {
  test::TOpenedStream s = test::OpenStream(VideoFile(), AVMEDIA_TYPE_VIDEO);
  std::vector<TAVPacketPtr> packets = s.ReadAll();
  // The search starts at the second packet because the first is a key frame too.
  auto second = std::find_if(packets.begin() + 1, packets.end(),
                             [](const TAVPacketPtr &p) { return p->flags & AV_PKT_FLAG_KEY; });
  ASSERT_NE(second, packets.end());
  size_t secondGroup = size_t(second - packets.begin());
  // Packets are stored in decoding order, so the earliest presentation time is searched for over
  // the whole group.
  int64_t secondGroupStart = INT64_MAX;
  for (size_t i = secondGroup; i < packets.size(); ++i)
    secondGroupStart = std::min(secondGroupStart, packets[i]->pts);
  TPacketQueue &q = session->VideoPackets;
  InitDecoder(decoder, s, q);
  // Keeps the decoded presentation timestamps, which can be compared with those of the packets.
  player.DecoderReorderPts = 1;

  for (size_t i = 0; i < secondGroup; ++i) Put(q, packets[i].get());
  TAVFramePtr frame(av_frame_alloc());
  // Five pictures need far fewer than the 25 packets queued, so DecodeFrame does not run dry and
  // wait, and old packets are left over for the next step.
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(DecodeFrame(decoder, frame.get(), nullptr, player), 1);
    EXPECT_LT(frame->pts, secondGroupStart);
    av_frame_unref(frame.get());
  }
  int oldSerial = decoder.PacketSerial;
  ASSERT_GT(q.PacketCount, 0) << "old packets still wait in the queue";
  // A new serial without a flush (as a restart of the queue does): what is queued is stale.
  PacketQueueStart(q);
  // Put after the restart, these packets carry the new serial. The null packet behind them ends
  // the loop below, which would otherwise wait for more.
  for (size_t i = secondGroup; i < packets.size(); ++i) Put(q, packets[i].get());
  PutNull(q, s.StreamIndex);

  int frames = 0, result;
  while ((result = DecodeFrame(decoder, frame.get(), nullptr, player)) > 0) {
    EXPECT_GE(frame->pts, secondGroupStart) << "nothing of the old serial comes out";
    ++frames;
    av_frame_unref(frame.get());
  }
  EXPECT_EQ(result, 0);
  // All 25 pictures of the second group arrive, so dropping the old packets and flushing the codec
  // costs none of the new ones.
  EXPECT_EQ(frames, int(packets.size() - secondGroup));
  EXPECT_NE(decoder.PacketSerial, oldSerial);
  EXPECT_EQ(decoder.Finished, q.Serial);
}

TEST_F(DecoderTest, ReorderSettingChoosesThePictureTimestamps) {
  // -1: best effort, 1: as decoded; both are the presentation timestamps here. 0: the
  // decoding timestamp of the packet that gave the picture (none for the pictures the null
  // packet drained), which differs with B-frames.
  for (int reorder : {-1, 0, 1}) {
    test::TOpenedStream s = test::OpenStream(VideoFile(), AVMEDIA_TYPE_VIDEO);
    std::vector<TAVPacketPtr> packets = s.ReadAll();
    std::vector<int64_t> pts, dts;
    for (const TAVPacketPtr &p : packets) {
      pts.push_back(p->pts);
      dts.push_back(p->dts);
    }
    // Pictures come out in presentation order but packets are read in decoding order, so the
    // expected list has to be sorted.
    std::sort(pts.begin(), pts.end());
    // Each setting gets a new decoder and newly opened codec, so nothing carries over from the
    // round before; the shared queue is emptied for the same reason.
    TDecoder d;
    TPacketQueue &q = session->VideoPackets;
    PacketQueueFlush(q);
    InitDecoder(d, s, q);
    player.DecoderReorderPts = reorder;
    for (const TAVPacketPtr &p : packets) Put(q, p.get());
    PutNull(q, s.StreamIndex);
    std::vector<int64_t> got;
    TAVFramePtr frame(av_frame_alloc());
    while (DecodeFrame(d, frame.get(), nullptr, player) > 0) {
      got.push_back(frame->pts);
      av_frame_unref(frame.get());
    }
    ASSERT_EQ(got.size(), packets.size()) << reorder;
    if (reorder != 0) {
      EXPECT_EQ(got, pts) << "DecoderReorderPts " << reorder;
      continue;
    }
    EXPECT_NE(got, pts);
    // The exact order is not checked here, only that each value is some packet's decoding
    // timestamp or none at all.
    for (int64_t v : got)
      EXPECT_TRUE(v == AV_NOPTS_VALUE || std::find(dts.begin(), dts.end(), v) != dts.end())
          << v << " is no packet's decoding timestamp";
  }
}

// Every later timestamp must be the one before plus its number of samples. An mp2 frame holds 1152
// samples, so a first value of p is followed by p + 1152 and p + 2304.
TEST_F(DecoderTest, AudioFramesWithoutTimestampsContinueFromThePreviousOne) {
  test::TOpenedStream s = test::OpenStream(
      test::MediaFile("decoder-audio.mka",
                      "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -c:a mp2"),
      AVMEDIA_TYPE_AUDIO);
  std::vector<TAVPacketPtr> packets = s.ReadAll();
  ASSERT_GT(packets.size(), 10u);
  AVRational streamTb = s.Stream->time_base;
  int64_t firstPts = packets[0]->pts;
  // Only the first packet keeps its timestamps.
  for (size_t i = 1; i < packets.size(); ++i) packets[i]->pts = packets[i]->dts = AV_NOPTS_VALUE;
  TPacketQueue &q = session->AudioPackets;
  InitDecoder(decoder, s, q);
  for (const TAVPacketPtr &p : packets) Put(q, p.get());
  PutNull(q, s.StreamIndex);

  TAVFramePtr frame(av_frame_alloc());
  // The packet's timestamp is in the stream's time base, but the decoder gives audio frames out in
  // units of one sample.
  int64_t expectedPts = av_rescale_q(firstPts, streamTb, AVRational{1, 44100});
  int frames = 0;
  while (DecodeFrame(decoder, frame.get(), nullptr, player) > 0) {
    EXPECT_EQ(frame->pts, expectedPts) << "frame " << frames << " in 1/44100 s";
    // Continues from the value received, so that a single wrong step is reported once and not for
    // all frames after it.
    expectedPts = frame->pts + frame->nb_samples;
    ++frames;
    av_frame_unref(frame.get());
  }
  EXPECT_EQ(frames, int(packets.size()));
  EXPECT_EQ(decoder.NextPtsTimeBase.den, 44100);
}

TEST_F(DecoderTest, SubtitlesComeOutOnePerPacketThenTheEnd) {
  std::string srt = test::TempDir("decoder-subtitles") + "/lines.srt";
  // The temporary stream is destroyed at the end of this statement, which writes and closes the
  // file before ffmpeg reads it.
  std::ofstream(srt) << "1\n00:00:00,500 --> 00:00:01,000\nfirst\n\n"
                        "2\n00:00:01,500 --> 00:00:02,000\nsecond\n\n"
                        "3\n00:00:02,500 --> 00:00:03,000\nthird\n";
  test::TOpenedStream s =
      test::OpenStream(test::MediaFile("decoder-subtitles.mkv", "-i '" + srt + "' -c:s srt"),
                       AVMEDIA_TYPE_SUBTITLE);
  std::vector<TAVPacketPtr> packets = s.ReadAll();
  ASSERT_EQ(packets.size(), 3u);
  TPacketQueue &q = session->SubtitlePackets;
  InitDecoder(decoder, s, q);
  for (const TAVPacketPtr &p : packets) Put(q, p.get());
  PutNull(q, s.StreamIndex);
  int subtitles = 0, result;
  AVSubtitle sub{};
  // For a subtitle decoder the result goes into the AVSubtitle, so no frame is passed.
  while ((result = DecodeFrame(decoder, nullptr, &sub, player)) > 0) {
    ++subtitles;
    EXPECT_EQ(sub.num_rects, 1u);
    // Each decoded subtitle owns its rectangles and is freed before the next call fills the
    // structure again.
    avsubtitle_free(&sub);
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(subtitles, 3);
  EXPECT_EQ(decoder.Finished, q.Serial);
}

// Shared between a test and its decoder thread. The counters are atomic because the test reads
// Frames while the thread runs; a Result of 99 means the thread has not ended. The pointers are
// borrowed, so the player, the decoder and this object must outlive the thread.
struct TDecoderRun {
  TDecoder *Decoder;
  TFFBasePlayer *Player;
  std::atomic<int> Frames{0};
  std::atomic<int> Result{99};
};

int DecoderBody(void *arg) {
  auto *run = static_cast<TDecoderRun *>(arg);
  TAVFramePtr frame(av_frame_alloc());
  int r;
  // Unlike the loops above, this one goes on after 0, the end of the data, and waits for more.
  // Only a negative result, as an abort gives, ends the thread.
  while ((r = DecodeFrame(*run->Decoder, frame.get(), nullptr, *run->Player)) >= 0) {
    if (r > 0) run->Frames += 1;
    av_frame_unref(frame.get());
  }
  run->Result = r;
  return 0;
}

// InitDecoder is not used because DecoderStart starts the queue itself, which is what the check
// for serial + 1 shows. The packets go in afterwards so that they belong to the new serial.
TEST_F(DecoderTest, DecoderThreadStartsOnANewSerialAndEndsOnAbort) {
  test::TOpenedStream s = test::OpenStream(VideoFile(), AVMEDIA_TYPE_VIDEO);
  std::vector<TAVPacketPtr> packets = s.ReadAll();
  TPacketQueue &q = session->VideoPackets;
  ASSERT_EQ(DecoderInit(session->VideoDecoder, std::move(s.Codec), &q, session->ReadWakeup.get()), 0);
  EXPECT_EQ(session->VideoDecoder.PacketSerial, -1);
  EXPECT_EQ(session->VideoDecoder.StartPts, AV_NOPTS_VALUE);
  int serial = q.Serial;
  TDecoderRun run{&session->VideoDecoder, &player};
  ASSERT_EQ(DecoderStart(&player, session->VideoDecoder, DecoderBody, "video_decoder", &run), 0);
  EXPECT_EQ(q.Serial, serial + 1);
  // No null packet follows, so after these 20 the thread stays blocked in the queue and the abort
  // has to wake it.
  for (size_t i = 0; i < 20; ++i) Put(q, packets[i].get());
  ASSERT_TRUE(test::WaitUntil([&] { return run.Frames > 0 && q.PacketCount == 0; }));
  DecoderAbort(session->VideoDecoder, session->PictureFrames); // it waits in the empty queue
  EXPECT_EQ(run.Result, -1);
  EXPECT_EQ(session->VideoDecoder.Thread, nullptr);
  // Comes after the abort, since a running thread would still be using the codec context that is
  // freed here.
  DecoderDestroy(session->VideoDecoder);
  EXPECT_EQ(session->VideoDecoder.CodecContext, nullptr);
}

// No packet is ever put, so the thread has nothing to decode when the session is closed. The run
// lives on the test's stack and can still be read after the session is gone.
TEST_F(DecoderTest, ClosingTheSessionStopsARunningDecoderThread) {
  test::TOpenedStream s = test::OpenStream(VideoFile(), AVMEDIA_TYPE_VIDEO);
  TPacketQueue &q = session->VideoPackets;
  ASSERT_EQ(DecoderInit(session->VideoDecoder, std::move(s.Codec), &q, session->ReadWakeup.get()), 0);
  TDecoderRun run{&session->VideoDecoder, &player};
  ASSERT_EQ(DecoderStart(&player, session->VideoDecoder, DecoderBody, "video_decoder", &run), 0);
  player.FreeSession(session); // aborts, joins and frees; nothing of it outlives it
  EXPECT_EQ(run.Result, -1);
  EXPECT_EQ(player.Session, nullptr);
  EXPECT_EQ(player.IoSession, nullptr);
}

} // namespace
} // namespace ziv
