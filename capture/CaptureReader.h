#pragma once
// One opened capture device and the thread that reads it. Packets are moved, with their
// timestamps turned into wall-clock microseconds, into the queue the input format drains.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "binding/AVCodecStubs.h"
#include "binding/AVFormatStubs.h"
#include "capture/CaptureDevices.h"

namespace ziv {

struct TPacketDeleter {
  void operator()(AVPacket *p) const { av_packet_free(&p); }
};
using TPacketPtr = std::unique_ptr<AVPacket, TPacketDeleter>;

// Shared by the readers of one input: the packets in arrival order and the end of readers.
class TCaptureQueue {
public:
  // Drops the oldest packets when full: a consumer that stalls must not make memory grow.
  // Raw pictures are counted by what they hold, so that a few seconds of large ones (a
  // screen handed over as whole frames) are the bound rather than 600 of them (2 GB at
  // 1280x720).
  static constexpr size_t MaxPackets = 600;
  static constexpr size_t MaxBytes = size_t(256) << 20;
  // `bytes`: the memory the packet holds, which for a wrapped frame is not its size.
  void Push(TPacketPtr packet, size_t bytes);
  // Waits up to the given time; true with a packet, false when none arrived.
  bool Pop(TPacketPtr &packet, int milliseconds);
  void ReaderEnded(int code);
  int EndedReaders() const;
  int LastEndCode() const;
  size_t Dropped() const;

private:
  mutable std::mutex lock_;
  std::condition_variable ready_;
  std::deque<std::pair<TPacketPtr, size_t>> packets_;
  size_t bytes_ = 0;
  int endedReaders_ = 0;
  int lastEndCode_ = 0;
  size_t dropped_ = 0;
};

// The input format that opens a device: the media libraries' own, or one of this layer's
// (PipeWire). Null when neither has it.
const AVInputFormat *DeviceInputFormat(const std::string &name);

class TCaptureReader {
public:
  TCaptureReader(const TCaptureDevice &device, AVFormatContext *owner, TCaptureQueue &queue,
                 const std::atomic<bool> &closing);
  ~TCaptureReader();

  // Opens the device (on the calling thread, cancellable through `interrupt`) and makes the
  // owner's stream for it. Returns 0 or a negative library code; the reason is logged.
  int Open(AVDictionary **options, const AVIOInterruptCB &interrupt);
  void Start();
  // Makes a blocked read return and joins the thread.
  void Stop();

private:
  static int Interrupt(void *reader);
  void Run();
  void Retime(AVPacket *packet);
  size_t HeldBytes(const AVPacket *packet) const;

  TCaptureDevice device_;
  AVFormatContext *owner_;
  TCaptureQueue &queue_;
  const std::atomic<bool> &closing_;
  AVFormatContext *context_ = nullptr;
  int deviceStream_ = -1;
  bool wrappedFrames_ = false; // the device's packets carry whole AVFrames
  int ownerStream_ = -1;
  AVRational deviceTimeBase_{1, 1000000};
  bool anchored_ = false;
  int64_t offset_ = 0; // wall clock minus device time, in microseconds
  // While opening, the owner's own interrupt (the player's Stop and time-out) applies too.
  AVIOInterruptCB ownerInterrupt_{};
  std::atomic<bool> opening_{false};
  std::thread thread_;
};

} // namespace ziv
