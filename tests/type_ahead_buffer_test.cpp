/*
 * Checks the queue of typed keys: order across the ring's wrap, refusal when full, flushing, and
 * waiting until a key or the end of the keys comes. The first two tests stay on one thread; the
 * others set a producer thread against the test's own as the consumer. Numbered keys make a lost,
 * repeated or swapped key show up.
 */
#include "platform/keys/type_ahead_buffer.h"

#include <gtest/gtest.h>

#include <thread>

namespace kestuvan {
namespace {

// Splits n over the key's two bytes, low byte first: 300 is 0x012C and gives {0x2C, 0x01}. Keys
// are distinct up to 65535.
PcKey key_number(std::size_t n) {
  return PcKey{static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>(n >> 8)};
}

TEST(TypeAheadBuffer, KeepsOrderAcrossTheWrapAndRefusesPastCapacity) {
  TypeAheadBuffer buffer;
  PcKey key;
  // Move the ring's start off zero so that the full buffer wraps.
  for (std::size_t n = 0; n < 100; ++n) ASSERT_TRUE(buffer.push(key_number(n)));
  for (std::size_t n = 0; n < 100; ++n) ASSERT_TRUE(buffer.poll(key));
  for (std::size_t n = 0; n < TypeAheadBuffer::CAPACITY; ++n) {
    ASSERT_TRUE(buffer.push(key_number(n))) << n;
  }
  EXPECT_FALSE(buffer.push(PcKey{'x', 0}));
  EXPECT_EQ(buffer.waiting(), TypeAheadBuffer::CAPACITY);
  for (std::size_t n = 0; n < TypeAheadBuffer::CAPACITY; ++n) {
    ASSERT_TRUE(buffer.poll(key));
    ASSERT_EQ(key, key_number(n)) << n;
  }
  EXPECT_FALSE(buffer.poll(key));
}

TEST(TypeAheadBuffer, FlushEmptiesAndMakesRoom) {
  TypeAheadBuffer buffer;
  for (std::size_t n = 0; n < TypeAheadBuffer::CAPACITY; ++n) buffer.push(key_number(n));
  buffer.flush();
  PcKey key;
  EXPECT_EQ(buffer.waiting(), 0u);
  EXPECT_FALSE(buffer.poll(key));
  EXPECT_TRUE(buffer.push(PcKey{'r', 0}));
  EXPECT_EQ(buffer.wait(), (PcKey{'r', 0}));
}

TEST(TypeAheadBuffer, WaitTakesKeysFromAnotherThreadInOrder) {
  TypeAheadBuffer buffer;
  constexpr std::size_t KEYS = 20000;  // more than the capacity: the producer waits for room
  std::thread producer([&] {
    for (std::size_t n = 0; n < KEYS; ++n) {
      while (!buffer.push(key_number(n))) std::this_thread::yield();
    }
  });
  std::size_t out_of_order = 0;
  for (std::size_t n = 0; n < KEYS; ++n) {
    // Counted, not asserted: an early return would leave the producer unjoined, and destroying a
    // joinable std::thread ends the process.
    if (buffer.wait() != key_number(n)) ++out_of_order;
  }
  producer.join();
  EXPECT_EQ(out_of_order, 0u);
}

// A prompt waiting for a key once the input has ended must not wait for ever.
TEST(TypeAheadBuffer, AfterTheEndTheKeysBeforeItAreTakenThenNoneIsWaitedFor) {
  TypeAheadBuffer buffer;
  PcKey key;
  std::thread producer([&] {
    buffer.push(PcKey{'4', 0});
    buffer.end_keys();
  });
  ASSERT_TRUE(buffer.wait_for(key));
  EXPECT_EQ(key, (PcKey{'4', 0}));
  // The end may come before this call or during it; both must give false.
  EXPECT_FALSE(buffer.wait_for(key)) << "the end wakes the waiting consumer";
  producer.join();
  EXPECT_FALSE(buffer.wait_for(key));
}

}  // namespace
}  // namespace kestuvan
