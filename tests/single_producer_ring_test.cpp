/*
 * Checks that a fixed-size queue hands items over in order, refuses a push when full and a pop
 * when empty, and loses nothing between one pushing and one popping thread.
 */
#include "console/single_producer_ring.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <thread>

namespace kestuvan {
namespace {

TEST(SingleProducerRing, KeepsOrderAcrossTheWrapRefusesPastCapacityAndDropsOnRequest) {
  SingleProducerRing<int, 4> ring;
  int item = 0;
  EXPECT_FALSE(ring.pop(item));
  // Three rounds, so that both counters pass the end of the storage more than once.
  for (int round = 0; round < 3; ++round) {
    for (int n = 0; n < 4; ++n) EXPECT_TRUE(ring.push(round * 10 + n));
    EXPECT_FALSE(ring.push(99)) << "a fifth item in a ring of four";
    EXPECT_EQ(ring.waiting(), 4U);
    for (int n = 0; n < 4; ++n) {
      ASSERT_TRUE(ring.pop(item));
      EXPECT_EQ(item, round * 10 + n);
    }
    EXPECT_TRUE(ring.empty());
  }
  ring.push(1);
  ring.push(2);
  ring.drop_waiting();
  EXPECT_TRUE(ring.empty());
  EXPECT_FALSE(ring.pop(item));
  // The ring must stay usable after the drop, and the next item popped is 3, not the dropped 1 or
  // 2.
  EXPECT_TRUE(ring.push(3));
  ASSERT_TRUE(ring.pop(item));
  EXPECT_EQ(item, 3);
}

TEST(SingleProducerRing, EveryItemCrossesThreadsOnceAndInOrder) {
  constexpr std::uint32_t ITEMS = 200'000;
  SingleProducerRing<std::uint32_t, 64> ring;
  std::thread producer([&ring] {
    for (std::uint32_t n = 0; n < ITEMS;) {
      // A full ring refuses the push, so the same number is tried again until it fits.
      if (ring.push(n)) ++n;
    }
  });
  std::uint32_t expected = 0;
  while (expected < ITEMS) {
    std::uint32_t item = 0;
    if (!ring.pop(item)) continue;
    // A lost, repeated or reordered item would break the unbroken count from 0.
    ASSERT_EQ(item, expected);
    ++expected;
  }
  producer.join();
  EXPECT_TRUE(ring.empty());
}

}  // namespace
}  // namespace kestuvan
