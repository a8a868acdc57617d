/*
 * Checks what a scripted sensor returns while its samples last and after they run out: the last
 * one again, the list from its start, or a fixed fallback value.
 */
#include "platform/sensors/scripted_sensor.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestuvan {
namespace {

// Every read uses up a sample, so each case below builds its own sensor.
std::vector<std::uint8_t> read(SensorPort& port, int count) {
  std::vector<std::uint8_t> samples;
  for (int i = 0; i < count; ++i) {
    samples.push_back(port.read_status_port());
  }
  return samples;
}

TEST(ScriptedSensor, GivesItsSamplesThenWhatItsEndSays) {
  ScriptedSensor repeat_last({7, 23, 15});
  EXPECT_EQ(read(repeat_last, 5), (std::vector<std::uint8_t>{7, 23, 15, 15, 15}));
  ScriptedSensor cycle({7, 23, 15}, ScriptEnd::Cycle);
  EXPECT_EQ(read(cycle, 7), (std::vector<std::uint8_t>{7, 23, 15, 7, 23, 15, 7}));
  ScriptedSensor fallback({7, 23}, std::uint8_t{0x7F});
  EXPECT_EQ(read(fallback, 4), (std::vector<std::uint8_t>{7, 23, 0x7F, 0x7F}));
  ScriptedSensor only_fallback({}, std::uint8_t{31});
  EXPECT_EQ(read(only_fallback, 2), (std::vector<std::uint8_t>{31, 31}));
  // With neither samples nor a fallback there is no last value to repeat, and UNACCEPTED_SAMPLE
  // comes back.
  ScriptedSensor nothing({});
  EXPECT_EQ(read(nothing, 2), (std::vector<std::uint8_t>{UNACCEPTED_SAMPLE, UNACCEPTED_SAMPLE}));
}

}  // namespace
}  // namespace kestuvan
