/*
 * Checks a bounded key queue in builds with the window: order and refusal when full, emptying, and
 * handover between two threads.
 */
#if defined(KESTUVAN_HAVE_WINDOW)

#include "platform/window/key_ring.h"

#include <gtest/gtest.h>

#include <thread>

namespace kestuvan {
namespace {

// Low byte first, high byte second, so numbers up to 65535 give distinct keys: 9999 (0x270F)
// becomes {0x0F, 0x27}.
PcKey key_number(std::size_t n) {
  return {static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>(n >> 8)};
}

TEST(KeyRing, KeepsKeysInOrderAcrossTheWrapAndRefusesThe4097th) {
  KeyRing ring;
  for (std::size_t n = 0; n < KeyRing::CAPACITY; ++n) ASSERT_TRUE(ring.push(key_number(n)));
  EXPECT_FALSE(ring.push(key_number(9999)));
  EXPECT_EQ(ring.waiting(), KeyRing::CAPACITY);

  PcKey key;
  for (std::size_t n = 0; n < 10; ++n) ASSERT_TRUE(ring.poll(key) && key == key_number(n));
  // The ten polls made room for exactly ten more, so these pushes must succeed in a ring that was
  // full.
  for (std::size_t n = KeyRing::CAPACITY; n < KeyRing::CAPACITY + 10; ++n) {
    ASSERT_TRUE(ring.push(key_number(n)));
  }
  for (std::size_t n = 10; n < KeyRing::CAPACITY + 10; ++n) {
    ASSERT_TRUE(ring.poll(key));
    ASSERT_EQ(key, key_number(n));
  }
  EXPECT_FALSE(ring.poll(key));
}

TEST(KeyRing, FlushDropsEveryWaitingKey) {
  KeyRing ring;
  ring.push({'a', 0x1E});
  ring.push({0, 0x4B});
  ring.flush();
  PcKey key;
  EXPECT_FALSE(ring.poll(key));
  EXPECT_EQ(ring.waiting(), 0U);
  ring.push({'b', 0x30});
  // With no second thread to push, this returns only because a key is already waiting.
  EXPECT_EQ(ring.wait(), (PcKey{'b', 0x30}));
}

TEST(KeyRing, WaitReturnsTheKeyPushedByAnotherThread) {
  KeyRing ring;
  PcKey received;
  // The reader may wait before or after the push; either order must deliver the key.
  std::thread reader([&] { received = ring.wait(); });
  ring.push({0, 0});
  // The join makes reading received here free of a race.
  reader.join();
  EXPECT_EQ(received, (PcKey{0, 0}));
  EXPECT_EQ(ring.waiting(), 0U);
}

}  // namespace
}  // namespace kestuvan

#endif  // KESTUVAN_HAVE_WINDOW
