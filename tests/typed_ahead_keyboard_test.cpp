/*
 * Checks a keyboard that serves a given text before the keys of another keyboard, with wait, poll,
 * waiting and flush covering both sources.
 */
#include "platform/keys/typed_ahead_keyboard.h"

#include <gtest/gtest.h>

#include "platform/substitutes/memory_devices.h"

namespace kestuvan {
namespace {

TEST(TypedAheadKeyboard, TypedKeysComeFirstThenTheKeyboardsOwn) {
  MemoryKeyboard keyboard;
  keyboard.type("f");
  TypedAheadKeyboard typed(keyboard, "12\r");
  // The three typed keys and the one in the keyboard beneath: 3 + 1.
  EXPECT_EQ(typed.waiting(), 4U);
  EXPECT_EQ(typed.wait(), (PcKey{'1', 0}));
  PcKey key;
  ASSERT_TRUE(typed.poll(key));
  EXPECT_EQ(key, (PcKey{'2', 0}));
  EXPECT_EQ(typed.wait(), (PcKey{'\r', 0}));
  ASSERT_TRUE(typed.poll(key));
  EXPECT_EQ(key, (PcKey{'f', 0}));
  EXPECT_FALSE(typed.poll(key));
  EXPECT_EQ(typed.waiting(), 0U);
}

TEST(TypedAheadKeyboard, FlushDropsTheTypedKeysToo) {
  MemoryKeyboard keyboard;
  keyboard.type("x");
  TypedAheadKeyboard typed(keyboard, "4\r");
  typed.flush();
  // Zero means that the x of the keyboard beneath went too.
  EXPECT_EQ(typed.waiting(), 0U);
  PcKey key;
  EXPECT_FALSE(typed.poll(key));
}

}  // namespace
}  // namespace kestuvan
