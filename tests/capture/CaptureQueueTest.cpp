// The queue between a capture device's reader and the input that drains it: a consumer that
// stalls costs a bounded amount of memory, and the newest packets are the ones kept.
#include <gtest/gtest.h>

#include "binding/AVCodecStubs.h"
#include "capture/CaptureReader.h"
#include "tests/support/TestSupport.h"

namespace ziv {
namespace {

TEST(CaptureQueue, AStalledConsumerKeepsTheNewestWithinTheCountAndTheMemoryBound) {
  test::LoadPlayerLibraries();
  constexpr size_t MiB = size_t(1) << 20;
  struct TCase {
    const char *Name;
    size_t Pushed, BytesEach, Held;
  } cases[] = {
      {"small packets: the count bounds", 700, 100, TCaptureQueue::MaxPackets},
      // A 1280x720 BGRx picture held as a wrapped frame: 3.5 MiB.
      {"large pictures: the memory bounds", 200, 3686400, TCaptureQueue::MaxBytes / 3686400},
      {"one picture above the bound is still kept", 3, TCaptureQueue::MaxBytes + MiB, 1},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TCaptureQueue queue;
    for (size_t i = 0; i < c.Pushed; ++i) {
      TPacketPtr packet(av_packet_alloc());
      ASSERT_TRUE(packet);
      packet->pts = int64_t(i);
      queue.Push(std::move(packet), c.BytesEach);
    }
    EXPECT_EQ(queue.Dropped(), c.Pushed - c.Held);
    // What is left is the newest, in order.
    TPacketPtr packet;
    size_t held = 0;
    int64_t expected = int64_t(c.Pushed - c.Held);
    while (queue.Pop(packet, 0)) {
      EXPECT_EQ(packet->pts, expected++);
      ++held;
    }
    EXPECT_EQ(held, c.Held);
    // Memory taken out is given back to the bound: a full queue drained takes as much again.
    for (size_t i = 0; i < c.Held; ++i) queue.Push(TPacketPtr(av_packet_alloc()), c.BytesEach);
    EXPECT_EQ(queue.Dropped(), c.Pushed - c.Held);
  }
}

} // namespace
} // namespace ziv
