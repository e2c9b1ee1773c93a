#pragma once
// A video source node of the test's own making on the test's PipeWire (TOwnPipeWire), for what
// GStreamer's cannot do: a picture format that changes while it plays (a window being cast
// that is resized), a stall and a burst of pictures. A pw_stream of direction output, queueing
// one picture per period of its own as GStreamer's does, each BGRx of one colour that tells its
// number.
// Its class and role are a camera's, and its description its name.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include <spa/pod/builder.h>

#include "capture/PipeWireStubs.h"

namespace ziv::test {

class TPipeWireProducer {
public:
  TPipeWireProducer(std::string name, int width, int height, int rate = 30);
  ~TPipeWireProducer();
  TPipeWireProducer(const TPipeWireProducer &) = delete;
  TPipeWireProducer &operator=(const TPipeWireProducer &) = delete;

  // Connects and starts the pictures; true once the node is in the graph, else Error() says why.
  bool Start();
  const std::string &Error() const { return error_; }
  // Offers a new size: the reader agrees on the new format and the pictures take it.
  void Resize(int width, int height);
  // No pictures until Burst, which sends `count` pictures one right after the other and then
  // goes on at the rate; Burst returns once they are sent.
  void Stall();
  void Burst(int count);
  // The pictures sent so far (the next one's number).
  int Sent() const;
  // The colour of picture n: red and green its number, blue fixed.
  static void ColourOf(int n, uint8_t &red, uint8_t &green, uint8_t &blue);
  static int NumberOf(uint8_t red, uint8_t green) { return red | (green << 8); }

private:
  static void OnParamChanged(void *self, uint32_t id, const spa_pod *param);
  void Run();
  const spa_pod *FormatPod(spa_pod_builder &builder, int width, int height) const;
  // Sends one picture, waiting for a free buffer (a while at most).
  void SendOne();
  // Fills and queues a picture; false when every buffer is out.
  bool Fill();

  std::string name_, error_;
  int width_, height_, rate_;
  TPwThreadLoopPtr loop_;
  TPwContextPtr context_;
  TPwCorePtr core_;
  TPwStreamPtr stream_;
  spa_hook streamHook_{};

  mutable std::mutex lock_;
  std::condition_variable changed_;
  int agreedWidth_ = 0, agreedHeight_ = 0;
  int sent_ = 0;
  bool stalled_ = false, stopping_ = false;
  std::thread thread_;
};

} // namespace ziv::test
