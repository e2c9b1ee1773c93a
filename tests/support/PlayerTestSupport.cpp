/*
 * Gives tests packets, decoders, a dummy SDL and play sessions without a full playback. OpenStream
 * opens a file and a decoder for one stream, and ReadAll then collects that stream's packets as
 * references that outlive the read loop. TTestPlayer creates and adopts a session directly, and
 * its refresh only counts calls.
 */
#include "tests/support/PlayerTestSupport.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "binding/MyUtils.h"
#include "player/window/SDLLoader.h"
#include "tests/support/TestSupport.h"

namespace ziv::test {

// A failed ASSERT leaves only this function, so the caller runs on unless it checks for a fatal
// failure.
void StartDummySDL() {
  LoadPlayerLibraries();
  static const int user = 0;
  TSDLLoader *loader = TSDLLoader::Instance();
  ASSERT_NE(loader, nullptr);
  ASSERT_TRUE(loader->Start(&user, "dummy", true, "dummy")) << loader->LastError;
}

bool WaitUntil(const std::function<bool()> &ready, int milliseconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  // Readiness is tested before the deadline, so a condition that already holds succeeds even with
  // 0 milliseconds.
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TAVPacketPtr ClonePacket(const AVPacket *pkt) {
  TAVPacketPtr copy(av_packet_alloc());
  if (copy && av_packet_ref(copy.get(), pkt) < 0) copy.reset();
  return copy;
}

std::vector<TAVPacketPtr> TOpenedStream::ReadAll() {
  std::vector<TAVPacketPtr> packets;
  if (!Format) return packets;
  TAVPacketPtr pkt(av_packet_alloc());
  // Reads on from the current position to the end or the first error, so a second call does not
  // start over.
  while (av_read_frame(Format.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == StreamIndex) packets.push_back(ClonePacket(pkt.get()));
    av_packet_unref(pkt.get());
  }
  return packets;
}

TOpenedStream OpenStream(const std::string &path, AVMediaType type) {
  TOpenedStream s;
  AVFormatContext *format = nullptr;
  int ret = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
  EXPECT_GE(ret, 0) << path;
  if (ret < 0) return s;
  // On failure avformat_open_input frees the context itself, so ownership is taken only after
  // success.
  s.Format.reset(format);
  EXPECT_GE(avformat_find_stream_info(format, nullptr), 0);
  const AVCodec *codec = nullptr;
  s.StreamIndex = av_find_best_stream(format, type, -1, -1, &codec, 0);
  EXPECT_GE(s.StreamIndex, 0);
  if (s.StreamIndex < 0) return s;
  s.Stream = format->streams[s.StreamIndex];
  s.Codec.reset(avcodec_alloc_context3(nullptr));
  EXPECT_GE(avcodec_parameters_to_context(s.Codec.get(), s.Stream->codecpar), 0);
  s.Codec->pkt_timebase = s.Stream->time_base;
  EXPECT_GE(avcodec_open2(s.Codec.get(), codec, nullptr), 0);
  return s;
}

TTestPlayer::TTestPlayer() = default;

// Stops here because virtual calls made from the base destructor would no longer reach
// VideoRefresh.
TTestPlayer::~TTestPlayer() { Stop(true); }

TPlaySession *TTestPlayer::OpenSession(bool startPaused) {
  std::unique_ptr<TPlaySession> session;
  EXPECT_EQ(NewPlaySession(*this, startPaused, session), 0);
  if (!session) return nullptr;
  TPlaySession *s = AdoptSession(std::move(session));
  s->OpenStatus = 1;
  Session = s;
  return s;
}

// The double keeps the value the caller passed in.
void TTestPlayer::VideoRefresh(TPlaySession &, double &) { Refreshes += 1; }

} // namespace ziv::test
