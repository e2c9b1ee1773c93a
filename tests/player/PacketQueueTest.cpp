// The packet queue on the real SDL mutexes and the media library's packets and FIFO.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "player/engine/PacketQueue.h"
#include "tests/support/PlayerTestSupport.h"

namespace ziv {
namespace {

// Checks what putting, getting, trimming, flushing, aborting and destroying do to a packet queue's
// contents, totals and serial. Each test gets its own queue, initialized but still aborted, and
// has to call PacketQueueStart before a put is accepted. A put takes the contents out of the
// caller's packet; a get hands them back with the serial they were queued under, by which a
// consumer recognizes packets from before a flush. Two tests add a second thread, one to end a
// blocked get and one to move many packets in order.
class PacketQueueTest : public testing::Test {
protected:
  void SetUp() override {
    test::StartDummySDL();
    ASSERT_EQ(PacketQueueInit(q, nullptr), 0);
  }
  // A packet with `size` bytes of data and the given duration.
  static TAVPacketPtr MakePacket(int size, int64_t duration = 0) {
    TAVPacketPtr pkt(av_packet_alloc());
    EXPECT_EQ(av_new_packet(pkt.get(), size), 0);
    // Set after av_new_packet, which resets the packet's fields to their defaults.
    pkt->duration = duration;
    return pkt;
  }
  TPacketQueue q;
};

TEST_F(PacketQueueTest, StartsAbortedAndRefusesPutsThenStartMakesANewSerial) {
  EXPECT_EQ(q.AbortRequest, 1);
  TAVPacketPtr pkt = MakePacket(100);
  EXPECT_EQ(PacketQueuePut(q, pkt.get()), -1);
  EXPECT_EQ(pkt->size, 0) << "a refused packet is freed, the caller's left empty";
  EXPECT_EQ(q.PacketCount, 0);
  int serial = q.Serial;
  PacketQueueStart(q);
  EXPECT_EQ(q.AbortRequest, 0);
  EXPECT_EQ(q.Serial, serial + 1);
}

// Ten packets 10 apart in time; key frames where the case says.
TEST_F(PacketQueueTest, TrimKeepsTheNewestSpanAndStartsAtAKeyFrameWhenAsked) {
  const struct {
    const char *Name;
    // In the packets' time units. With 30 the cut falls at packet 6, not 7: its time 1060 lies 30
    // before the newest packet's 1090, so four packets with a total duration of 40 stay.
    int64_t Keep;
    // Moves the cut forward to the next key frame, never back. With keys 0 and 7 the cut goes from
    // 6 to 7; with keys 0 and 3 no key frame follows the cut, and the queue ends up empty.
    bool FromKey;
    std::vector<int> Keys; // indices of the key frames
    int FirstKept;         // 10: nothing kept
  } cases[] = {
      {"short enough already", 100, false, {}, 0},
      {"the newest 30", 30, false, {}, 6},
      {"then from the next key frame", 30, true, {0, 7}, 7},
      {"a key frame at the edge", 30, true, {0, 6}, 6},
      {"no key frame in the span", 30, true, {0, 3}, 10},
  };
  for (const auto &c : cases) {
    PacketQueueStart(q);
    for (int i = 0; i < 10; ++i) {
      TAVPacketPtr pkt = MakePacket(100, 10);
      pkt->pts = 1000 + 10 * i;
      if (std::find(c.Keys.begin(), c.Keys.end(), i) != c.Keys.end()) pkt->flags |= AV_PKT_FLAG_KEY;
      ASSERT_EQ(PacketQueuePut(q, pkt.get()), 0);
    }
    // The result is the number of packets dropped. They go from the front, so it is also the index
    // of the first one kept.
    EXPECT_EQ(PacketQueueTrim(q, c.Keep, c.FromKey), c.FirstKept) << c.Name;
    EXPECT_EQ(q.PacketCount, 10 - c.FirstKept) << c.Name;
    EXPECT_EQ(q.Duration, 10 * (10 - c.FirstKept)) << c.Name;
    TAVPacketPtr out(av_packet_alloc());
    if (c.FirstKept < 10) {
      ASSERT_EQ(PacketQueueGet(q, out.get(), false, nullptr), 1) << c.Name;
      EXPECT_EQ(out->pts, 1000 + 10 * c.FirstKept) << c.Name;
    }
    // The get above took one packet at most; the rest must go, or the next case would start with
    // wrong totals.
    PacketQueueFlush(q);
  }
}

TEST_F(PacketQueueTest, KeepsOrderCountsBytesWithEntryOverheadAndGrowsByOneEntry) {
  PacketQueueStart(q);
  const int sizes[] = {10, 0, 300, 7, 4096};
  // Set by hand, so that the first put has something to clear.
  q.Drained = 1;
  int64_t bytes = 0, duration = 0;
  for (int i = 0; i < 5; ++i) {
    TAVPacketPtr pkt = MakePacket(sizes[i], 40 + i);
    pkt->pts = i;
    ASSERT_EQ(PacketQueuePut(q, pkt.get()), 0);
    EXPECT_EQ(pkt->data, nullptr) << "the queue took the contents over";
    EXPECT_EQ(q.Drained, 0) << "every put clears Drained";
    // Each entry counts 8 bytes on top of its data, so an empty packet adds to the total too: 10 +
    // 8 = 18 after the first, 18 + 0 + 8 = 26 after the second.
    bytes += sizes[i] + 8;
    duration += 40 + i;
    EXPECT_EQ(q.ByteSize, bytes);
    EXPECT_EQ(q.Duration, duration);
    // Room for exactly the entries held: the FIFO grew by one entry at a time.
    EXPECT_EQ(av_fifo_can_read(q.PacketList.get()) + av_fifo_can_write(q.PacketList.get()),
              size_t(i + 1));
  }
  EXPECT_EQ(q.PacketCount, 5);
  TAVPacketPtr out(av_packet_alloc());
  for (int i = 0; i < 5; ++i) {
    int serial = -1;
    ASSERT_EQ(PacketQueueGet(q, out.get(), false, &serial), 1);
    EXPECT_EQ(out->pts, i);
    EXPECT_EQ(out->size, sizes[i]);
    EXPECT_EQ(serial, q.Serial);
    // The same packet receives every get, so its data is released before the next one.
    av_packet_unref(out.get());
  }
  EXPECT_EQ(q.PacketCount, 0);
  EXPECT_EQ(q.ByteSize, 0);
  EXPECT_EQ(q.Duration, 0);
  EXPECT_EQ(PacketQueueGet(q, out.get(), false, nullptr), 0) << "empty and not blocking";
  // It never shrinks: the room stays for the next burst.
  EXPECT_EQ(av_fifo_can_write(q.PacketList.get()), 5u);
}

TEST_F(PacketQueueTest, APacketTakenBeforeAFlushCarriesAnOldSerial) {
  PacketQueueStart(q);
  for (int i = 0; i < 3; ++i) {
    TAVPacketPtr pkt = MakePacket(50);
    ASSERT_EQ(PacketQueuePut(q, pkt.get()), 0);
  }
  TAVPacketPtr held(av_packet_alloc());
  int heldSerial = -1;
  ASSERT_EQ(PacketQueueGet(q, held.get(), true, &heldSerial), 1);
  EXPECT_EQ(heldSerial, q.Serial);
  PacketQueueFlush(q);
  EXPECT_NE(heldSerial, q.Serial) << "the consumer can tell it is from before the flush";
  EXPECT_EQ(q.PacketCount, 0);
  EXPECT_EQ(q.ByteSize, 0);
  TAVPacketPtr pkt = MakePacket(20);
  // This put comes after the flush, so its packet carries the new serial and counts as current.
  ASSERT_EQ(PacketQueuePut(q, pkt.get()), 0);
  int serial = -1;
  ASSERT_EQ(PacketQueueGet(q, held.get(), true, &serial), 1);
  EXPECT_EQ(serial, q.Serial);
}

TEST_F(PacketQueueTest, NullPacketIsEmptyAndNamesItsStream) {
  PacketQueueStart(q);
  TAVPacketPtr pkt(av_packet_alloc());
  ASSERT_EQ(PacketQueuePutNullPacket(q, pkt.get(), 3), 0);
  // With no data, the overhead of the entry is all that is counted.
  EXPECT_EQ(q.ByteSize, PacketEntryOverhead);
  TAVPacketPtr out(av_packet_alloc());
  ASSERT_EQ(PacketQueueGet(q, out.get(), false, nullptr), 1);
  EXPECT_EQ(out->stream_index, 3);
  EXPECT_EQ(out->data, nullptr);
  EXPECT_EQ(out->size, 0);
}

TEST_F(PacketQueueTest, BlockingGetReturnsOnAbortFromAnotherThread) {
  PacketQueueStart(q);
  std::atomic<bool> waiting{false};
  // Not atomic, like the time below: the consumer writes both, and they are read only after join,
  // which orders the accesses.
  int result = 0;
  std::chrono::steady_clock::time_point returned;
  std::thread consumer([&] {
    TAVPacketPtr out(av_packet_alloc());
    // Raised just before the call, so it does not prove that the get is already blocking; the
    // sleep below gives it time to.
    waiting = true;
    result = PacketQueueGet(q, out.get(), true, nullptr);
    returned = std::chrono::steady_clock::now();
  });
  while (!waiting) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50)); // let it block
  auto aborted = std::chrono::steady_clock::now();
  PacketQueueAbort(q);
  consumer.join();
  EXPECT_EQ(result, -1);
  // The delay is printed and not checked, so a busy machine cannot fail the test.
  std::printf("blocking get returned %.3f ms after the abort\n",
              std::chrono::duration<double, std::milli>(returned - aborted).count());
}

TEST_F(PacketQueueTest, ProducerAndConsumerThreadsLoseNothing) {
  PacketQueueStart(q);
  constexpr int Count = 5000;
  std::thread producer([&] {
    for (int i = 0; i < Count; ++i) {
      // Sizes run from 0 to 63 over and over, so empty packets are mixed in with the others.
      TAVPacketPtr pkt = MakePacket(i % 64);
      pkt->pts = i;
      PacketQueuePut(q, pkt.get());
    }
  });
  TAVPacketPtr out(av_packet_alloc());
  int next = 0;
  // The count is tested first: after the last packet nobody puts or aborts any more, and one more
  // blocking get would wait forever.
  while (next < Count && PacketQueueGet(q, out.get(), true, nullptr) == 1) {
    // The number stored in pts exposes a lost, repeated or reordered packet at once.
    ASSERT_EQ(out->pts, next);
    ++next;
    av_packet_unref(out.get());
  }
  producer.join();
  EXPECT_EQ(next, Count);
  EXPECT_EQ(q.ByteSize, 0);
}

TEST_F(PacketQueueTest, DestroyFreesWhatIsQueued) {
  PacketQueueStart(q);
  for (int i = 0; i < 4; ++i) {
    TAVPacketPtr pkt = MakePacket(1000);
    ASSERT_EQ(PacketQueuePut(q, pkt.get()), 0);
  }
  PacketQueueDestroy(q); // the address sanitizer's leak check sees nothing left behind
  EXPECT_EQ(q.PacketCount, 0);
  EXPECT_EQ(q.Mutex, nullptr);
  PacketQueueDestroy(q); // and a second destroy (the destructor's) does nothing
}

} // namespace
} // namespace ziv
