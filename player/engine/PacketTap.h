#pragma once
// A consumer of the packets the demux thread reads, beside the decoders: the recorder. The
// demux thread hands it each packet of a played stream before the packet goes to its queue;
// the tap takes what it wants (a reference) and returns at once, since the view waits.
#include <cstdint>

struct AVPacket;

namespace ziv {

class TPacketTap {
public:
  virtual ~TPacketTap() = default;
  // On the demux thread; the packet stays the caller's.
  virtual void TapPacket(const AVPacket *packet) = 0;
};

// What a recording tells the host, carried through the notification ring like the states.
enum TRecordNotice : int32_t { rnStarted, rnStopped, rnFailed };

} // namespace ziv
