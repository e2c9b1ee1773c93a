#pragma once
// Helpers for the engine tests: SDL started with its dummy drivers, real media files opened
// for decoding, and waits that keep serving the main-thread hand-over.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "player/engine/FFBasePlay.h"

namespace ziv::test {

// Loads the player's libraries and starts SDL with the "dummy" audio and video drivers
// (once per process; SDL quits at exit).
void StartDummySDL();

// Waits until ready() holds, serving main-thread calls; false after milliseconds.
bool WaitUntil(const std::function<bool()> &ready, int milliseconds = 5000);

// One stream of a media file, opened for decoding.
struct TOpenedStream {
  TFormatContextPtr Format;
  TCodecContextPtr Codec; // opened
  int StreamIndex = -1;
  AVStream *Stream = nullptr;
  // Every packet of the stream in file order.
  std::vector<TAVPacketPtr> ReadAll();
};
// Opens the best stream of the type; fails the test when it cannot.
TOpenedStream OpenStream(const std::string &path, AVMediaType type);

// A copy of the packet for a queue (queues take their packets' contents over).
TAVPacketPtr ClonePacket(const AVPacket *pkt);

// A player with a session of its own, as a stream open leaves it: queues and clocks made,
// Session set. It stops its playback before it goes.
class TTestPlayer : public TFFBasePlayer {
public:
  TTestPlayer();
  ~TTestPlayer() override;
  // Creates, adopts and publishes a session; returns it.
  TPlaySession *OpenSession(bool startPaused = false);
  std::atomic<int> Refreshes{0};
  void VideoRefresh(TPlaySession &session, double &remainingTime) override;
};

} // namespace ziv::test
