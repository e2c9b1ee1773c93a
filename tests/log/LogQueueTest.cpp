// The ring of log messages: its bound, what a full ring drops, and taking one thread's line
// out of the middle.
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "log/LogQueue.h"

namespace ziv {
namespace {

// The text goes either into a 4096-byte heap buffer or into the inline array, so tests can push
// both kinds of storage through the ring. strcpy checks no length: the text and its terminator
// must fit the place chosen.
TLogMessage Message(uint32_t thread, const std::string &text, bool onHeap = false) {
  TLogMessage m;
  m.ThreadID = thread;
  if (onHeap) {
    m.HeapSize = 4096;
    m.HeapText = std::make_unique<char[]>(4096);
    std::strcpy(m.HeapText.get(), text.c_str());
  } else {
    std::strcpy(m.Text, text.c_str());
  }
  return m;
}

// Pops until Pop reports an empty ring, so the queue is empty afterwards. Each text is stored as a
// std::string before the next Pop reuses m.
std::vector<std::string> Drain(TLogQueue &queue) {
  std::vector<std::string> texts;
  TLogMessage m;
  while (queue.Pop(m)) texts.push_back(m.TextBuffer());
  return texts;
}

// Compares the whole arrays, not just the strings, so characters left behind a terminator also
// count as a dirty slot.
bool SlotIsZero(const TLogMessage &slot) {
  static const TLogMessage zero;
  return !slot.HeapText && slot.HeapSize == 0 && slot.ThreadID == 0 && slot.Context == nullptr &&
         std::memcmp(slot.Text, zero.Text, sizeof zero.Text) == 0 &&
         std::memcmp(slot.Prefix, zero.Prefix, sizeof zero.Prefix) == 0;
}

TEST(LogQueue, HoldsAtMost127AndAFullRingDropsItsOldest) {
  auto queue = std::make_unique<TLogQueue>();
  EXPECT_FALSE(queue->Event().IsSet());
  // Fills the ring to its bound with alternating storage. "m0" is a heap message, so the overflow
  // below drops one that owns a buffer.
  for (int i = 0; i < LogQueueSize - 1; ++i)
    queue->Push(Message(1, "m" + std::to_string(i), i % 2 == 0), false);
  EXPECT_EQ(queue->Count(), 127);
  EXPECT_TRUE(queue->Event().IsSet());

  queue->Push(Message(1, "m127"), false);
  EXPECT_EQ(queue->Count(), 127);
  std::vector<std::string> texts = Drain(*queue);
  ASSERT_EQ(texts.size(), 127u);
  EXPECT_EQ(texts.front(), "m1");
  EXPECT_EQ(texts.back(), "m127");
  // With "m0" gone, position i holds number i + 1: position 0 is "m1" and position 126 is "m127".
  for (int i = 0; i < 127; ++i) EXPECT_EQ(texts[size_t(i)], "m" + std::to_string(i + 1));
  EXPECT_FALSE(queue->Event().IsSet());
  for (int i = 0; i < LogQueueSize; ++i) EXPECT_TRUE(SlotIsZero(queue->Slot(i))) << i;
}

TEST(LogQueue, TakeForThreadTakesThatThreadsOldestAndKeepsTheOthersInOrder) {
  auto queue = std::make_unique<TLogQueue>();
  // Wrapped around the end of the ring, so that closing the gap crosses index 0.
  for (int i = 0; i < 126; ++i) queue->Push(Message(9, "x"), false);
  TLogMessage m;
  for (int i = 0; i < 126; ++i) queue->Pop(m);
  queue->Push(Message(1, "A1"), false);
  queue->Push(Message(2, "B1"), false);
  queue->Push(Message(1, "A2"), false);
  queue->Push(Message(3, "C1"), false);

  ASSERT_TRUE(queue->TakeForThread(m, 1));
  EXPECT_EQ(std::string(m.Text), "A1");
  EXPECT_FALSE(queue->TakeForThread(m, 4));
  // A2 now sits between B1 and C1, so taking it has to close a gap in the middle rather than just
  // advance the head.
  ASSERT_TRUE(queue->TakeForThread(m, 1));
  EXPECT_EQ(std::string(m.Text), "A2");
  EXPECT_FALSE(queue->TakeForThread(m, 1));
  EXPECT_EQ(Drain(*queue), (std::vector<std::string>{"B1", "C1"}));
}

TEST(LogQueue, RemoveAtClosesTheGapWithoutAStaleCopy) {
  struct {
    int Removed; // position from head
    std::vector<std::string> Left;
  } cases[] = {{0, {"b", "c"}}, {1, {"a", "c"}}, {2, {"a", "b"}}};
  for (const auto &c : cases) {
    auto queue = std::make_unique<TLogQueue>();
    queue->Push(Message(1, "a"), false);
    queue->Push(Message(1, "b", true), false);
    queue->Push(Message(1, "c"), false);
    int head = queue->Head();
    // RemoveAt takes a ring index, not a distance from the head, hence the conversion.
    queue->RemoveAt((head + c.Removed) % LogQueueSize);
    EXPECT_EQ(queue->Count(), 2);
    int tail = queue->Tail();
    // Tail is read after the removal: it is the slot just freed, where a moved message would leave
    // its old copy.
    EXPECT_TRUE(SlotIsZero(queue->Slot(tail))) << c.Removed;
    if (c.Removed == 0) {
      // Removing the head must empty its old slot, not shift "b" into it.
      EXPECT_TRUE(SlotIsZero(queue->Slot(head)));
    }
    EXPECT_EQ(Drain(*queue), c.Left) << c.Removed;
  }
}

TEST(LogQueue, ClearDiscardsEverythingAndWakesTheConsumer) {
  auto queue = std::make_unique<TLogQueue>();
  for (int i = 0; i < 5; ++i) queue->Push(Message(1, "m", true), false);
  TLogMessage m;
  queue->Clear();
  EXPECT_EQ(queue->Count(), 0);
  // The event is set although nothing is queued. The Pop that then finds nothing resets it.
  EXPECT_TRUE(queue->Event().IsSet());
  EXPECT_FALSE(queue->Pop(m));
  EXPECT_FALSE(queue->Event().IsSet());
  for (int i = 0; i < LogQueueSize; ++i) EXPECT_TRUE(SlotIsZero(queue->Slot(i)));
}

TEST(LogQueue, ProducersOnManyThreadsLoseNothingWhileThereIsRoom) {
  auto queue = std::make_unique<TLogQueue>();
  std::vector<std::thread> producers;
  for (uint32_t t = 1; t <= 4; ++t)
    producers.emplace_back([&queue, t] {
      // Four threads with 30 messages each make 120, below the bound of 127, so no message may be
      // dropped.
      for (int i = 0; i < 30; ++i) queue->Push(Message(t, std::to_string(i)), false);
    });
  for (auto &p : producers) p.join();
  EXPECT_EQ(queue->Count(), 120);
  for (uint32_t t = 1; t <= 4; ++t) {
    TLogMessage m;
    for (int i = 0; i < 30; ++i) {
      // How the threads interleave is not fixed, but each thread's own messages must come out in
      // the order it pushed them.
      ASSERT_TRUE(queue->TakeForThread(m, t));
      EXPECT_EQ(std::string(m.Text), std::to_string(i));
    }
  }
}

} // namespace
} // namespace ziv
