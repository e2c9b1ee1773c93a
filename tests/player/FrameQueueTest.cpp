// The frame queue: capacity, keep-last, positions and the waits of producer and consumer.
#include <thread>

#include <gtest/gtest.h>

#include "player/engine/FrameQueue.h"
#include "tests/support/PlayerTestSupport.h"

namespace ziv {
namespace {

// Drives a TFrameQueue by hand, with small gray pictures in place of decoded ones. A producer asks
// for a writable slot, fills it and pushes it; a consumer peeks at a slot and moves on with
// FrameQueueNext. Each frame queue is tied to the fixture's packet queue, whose serial, abort and
// drained state decide whether a picture is current and whether a wait ends empty-handed. The
// packet queue therefore has to be initialised and started before a test makes its frame queue.
class FrameQueueTest : public testing::Test {
protected:
  void SetUp() override {
    test::StartDummySDL();
    ASSERT_EQ(PacketQueueInit(packets, nullptr), 0);
    PacketQueueStart(packets);
  }
  // Producer side: fill the next slot with a picture that owns a buffer, and push it.
  void PushPicture(TFrameQueue &f, int64_t pos) {
    // Waits while the queue is full, so a test that pushes more than fits needs a consumer on
    // another thread.
    TFrameSlot *slot = FrameQueuePeekWritable(f);
    ASSERT_NE(slot, nullptr);
    slot->Frame->format = AV_PIX_FMT_GRAY8;
    slot->Frame->width = 16;
    slot->Frame->height = 16;
    ASSERT_EQ(av_frame_get_buffer(slot->Frame.get(), 0), 0);
    // Ties the picture to the current serial; FrameQueueLastPos reports no position once the two
    // differ.
    slot->Serial = packets.Serial.load();
    slot->Pos = pos;
    FrameQueuePush(f);
  }
  TPacketQueue packets;
};

TEST_F(FrameQueueTest, CapacityIsClampedToSixteenAndMustBePositive) {
  const struct {
    int Requested;
    int Result, MaxSize;
  } cases[] = {{20, 0, 16}, {16, 0, 16}, {3, 0, 3}, {0, AVERROR(EINVAL), 0}, {-4, AVERROR(EINVAL), 0}};
  for (const auto &c : cases) {
    TFrameQueue f;
    EXPECT_EQ(FrameQueueInit(f, &packets, c.Requested, 0, nullptr), c.Result) << c.Requested;
    EXPECT_EQ(f.MaxSize, c.MaxSize) << c.Requested;
  }
  TFrameQueue f;
  ASSERT_EQ(FrameQueueInit(f, &packets, 20, 0, nullptr), 0);
  // No consumer runs here, so a capacity below 16 would leave this loop waiting forever.
  for (int i = 0; i < 16; ++i) PushPicture(f, i);
  EXPECT_EQ(f.Size, 16);
  EXPECT_EQ(FrameQueueRemaining(f), 16);
}

TEST_F(FrameQueueTest, KeepLastMarksTheHeadShownWithoutRemovingIt) {
  TFrameQueue f;
  ASSERT_EQ(FrameQueueInit(f, &packets, 3, 1, nullptr), 0);
  PushPicture(f, 100);
  EXPECT_EQ(FrameQueueRemaining(f), 1);
  TFrameSlot *first = FrameQueuePeek(f);
  // With keep-last the first call only sets HeadShown. Remaining is then the size less the shown
  // picture, 1 - 1 = 0.
  FrameQueueNext(f);
  EXPECT_EQ(f.Size, 1) << "the shown picture stays";
  EXPECT_EQ(f.HeadShown, 1);
  EXPECT_EQ(FrameQueueRemaining(f), 0);
  EXPECT_EQ(FrameQueuePeekLast(f), first);
  EXPECT_NE(first->Frame->data[0], nullptr);

  PushPicture(f, 200);
  EXPECT_EQ(FrameQueueRemaining(f), 1);
  EXPECT_EQ(FrameQueuePeek(f)->Pos, 200);
  FrameQueueNext(f); // releases the kept one; the new one becomes the shown one
  EXPECT_EQ(f.Size, 1);
  // The slot outlives its picture, so the old pointer can still be read; only the frame's buffer
  // is gone.
  EXPECT_EQ(first->Frame->data[0], nullptr) << "released slots are unreferenced";
  EXPECT_EQ(FrameQueuePeekLast(f)->Pos, 200);
}

TEST_F(FrameQueueTest, LastPosIsMinusOneUntilShownAndAfterTheSerialMovesOn) {
  TFrameQueue f;
  ASSERT_EQ(FrameQueueInit(f, &packets, 3, 1, nullptr), 0);
  EXPECT_EQ(FrameQueueLastPos(f), -1) << "empty";
  PushPicture(f, 4711);
  EXPECT_EQ(FrameQueueLastPos(f), -1) << "queued but not shown";
  FrameQueueNext(f);
  EXPECT_EQ(FrameQueueLastPos(f), 4711);
  PacketQueueFlush(packets); // a seek: the shown picture is from an old serial now
  EXPECT_EQ(FrameQueueLastPos(f), -1);
}

TEST_F(FrameQueueTest, FullQueueProducerWakesOnAbort) {
  TFrameQueue f;
  ASSERT_EQ(FrameQueueInit(f, &packets, 2, 0, nullptr), 0);
  PushPicture(f, 1);
  PushPicture(f, 2);
  // A value that is neither null nor a slot, so the null checked below must come from the call.
  TFrameSlot *got = reinterpret_cast<TFrameSlot *>(1);
  std::thread producer([&] { got = FrameQueuePeekWritable(f); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // Abort first, then signal: the woken producer looks at the abort state again, and would go back
  // to waiting on a full queue if it were not set yet.
  PacketQueueAbort(packets);
  FrameQueueSignal(f);
  producer.join();
  EXPECT_EQ(got, nullptr);
}

TEST_F(FrameQueueTest, ConsumerGetsNothingFromADrainedQueueAndWaitsOtherwise) {
  TFrameQueue f;
  ASSERT_EQ(FrameQueueInit(f, &packets, 9, 1, nullptr), 0);
  packets.Drained = 1;
  EXPECT_EQ(FrameQueuePeekReadable(f), nullptr) << "drained: no wait";
  // The same empty queue now makes the consumer wait, since more pictures may still come.
  packets.Drained = 0;
  TFrameSlot *got = nullptr;
  std::thread consumer([&] { got = FrameQueuePeekReadable(f); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  PushPicture(f, 42);
  consumer.join();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->Pos, 42);
}

TEST_F(FrameQueueTest, ProducerAndConsumerThreadsPassEveryPictureInOrder) {
  TFrameQueue f;
  // Three slots for 500 pictures, one of them held by the shown picture, make both threads wait
  // for each other again and again.
  ASSERT_EQ(FrameQueueInit(f, &packets, 3, 1, nullptr), 0);
  constexpr int Count = 500;
  std::thread producer([&] {
    for (int i = 0; i < Count; ++i) PushPicture(f, i);
  });
  for (int i = 0; i < Count; ++i) {
    TFrameSlot *slot = FrameQueuePeekReadable(f);
    ASSERT_NE(slot, nullptr);
    ASSERT_EQ(slot->Pos, i);
    FrameQueueNext(f);
  }
  // The producer uses the queue by reference and must be done before it goes out of scope.
  producer.join();
}

} // namespace
} // namespace ziv
