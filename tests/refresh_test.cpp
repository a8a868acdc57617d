/*
 * Drives the refresh of the measurement screen on a test console and reads the character cells
 * back. The tests set counters in the state, or feed port samples through measurement passes, then
 * refresh and compare whole fields, trailing blanks included. A refresh uses up the pulses of the
 * interval, so the order of counting and refreshing decides the expected speed. It also takes at
 * most one key, which can end it early by an exception. The last test needs no screen.
 */
#include "display/refresh.h"

#include <gtest/gtest.h>

#include "console/periodic_event.h"
#include "console/screen.h"
#include "measurement/counting.h"
#include "program/measurement_flow.h"
#include "test_console.h"

namespace kestuvan {
namespace {

using testing::exit_code_of;
using testing::row_text;
using testing::TestConsole;

// A value field as 14 cells: the value, then blanks.
std::string padded(std::string_view value) {
  std::string text(value);
  text.resize(14, ' ');
  return text;
}

class RefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_display_mode(console);
    state.direction_text = CLOCKWISE_TEXT;
    state.divisions = 4;
    state.start_monotonic = rig.clock.monotonic;
  }
  std::string field(int row) { return row_text(console, row, VALUE_COLUMN, 14); }
  // Pulses counted clockwise by the loop since the previous refresh.
  void turn_clockwise(float pulses) {
    // The same pulses go into three counts: turns come from the direction's total, the speed from
    // the interval, which a refresh sets back to 0.
    state.pulses_since_change += pulses;
    state.pulses_clockwise += pulses;
    state.pulses_clockwise_in_interval += pulses;
  }

  TestConsole rig;
  Console& console = rig.console;
  MeasurementState state;
};

TEST_F(RefreshTest, SpeedTurnsAndCountersInTheirFields) {
  state.divisions = 3;
  state.changes_to_clockwise = 2;
  state.changes_to_counterclockwise = 1;
  state.changes_total = 3;
  turn_clockwise(5);
  state.pulses_counterclockwise = 12;
  refresh_display(state, console);
  EXPECT_EQ(field(9), padded("Orario"));
  EXPECT_EQ(field(11), padded(" 101.1473 ")) << "per minute of the 0.98866 s interval";
  EXPECT_EQ(field(13), padded(" 2 "));
  EXPECT_EQ(field(15), padded(" 1 "));
  EXPECT_EQ(field(17), padded(" 3 "));
  EXPECT_EQ(field(19), padded(" 1 "));
  EXPECT_EQ(field(21), padded(" 4 "));
  EXPECT_EQ(field(23), padded(" 101.1473 "));
  EXPECT_EQ(field(25), padded(" 0 "));
  EXPECT_EQ(row_text(console, 27, 52, 21), "Minuti trascorsi : 0 ");
  EXPECT_EQ(console.screen.state.current_colour, ELAPSED_COLOUR);
  EXPECT_EQ(testing::colour_at(console, 27, 52), ELAPSED_COLOUR);
  EXPECT_EQ(console.screen.state.cursor_row, 28);
  EXPECT_EQ(console.screen.state.cursor_column, 1);
}

// 10 / 7 × 60.68837 gives 86.69768, then 1 / 7 × 60.68837 gives 8.669767; a speed taken from the
// running total would show 11 / 7 of that factor, about 95.37.
TEST_F(RefreshTest, OnlyThePulsesOfTheIntervalMakeTheSpeed) {
  state.divisions = 7;
  turn_clockwise(10);
  refresh_display(state, console);
  turn_clockwise(1);
  refresh_display(state, console);
  EXPECT_EQ(field(11), padded(" 8.669767 "));
  EXPECT_EQ(field(23), padded(" 86.69768 ")) << "the maximum keeps the first interval's speed";
}

// With 4 divisions, 9 pulses are 2.25 turns; 3 more make 12, exactly 3. The quarter turn is not
// lost between refreshes.
TEST_F(RefreshTest, WholeTurnsRoundDown) {
  turn_clockwise(9);
  refresh_display(state, console);
  EXPECT_EQ(field(19), padded(" 2 "));
  turn_clockwise(3);
  refresh_display(state, console);
  EXPECT_EQ(field(19), padded(" 3 "));
}

TEST_F(RefreshTest, AShorterValueLeavesNoTraceOfTheLongerOne) {
  state.divisions = 1;
  state.direction_text = COUNTERCLOCKWISE_TEXT;
  state.direction_line = 1;
  state.pulses_counterclockwise_in_interval = 1234;
  refresh_display(state, console);
  EXPECT_EQ(field(11), padded(" 74889.45 "));
  state.direction_text = CLOCKWISE_TEXT;
  state.direction_line = 0;
  refresh_display(state, console);
  EXPECT_EQ(field(9), padded("Orario"));
  EXPECT_EQ(field(11), padded(" 0 "));
}

TEST_F(RefreshTest, ElapsedMinutesCountFromTheMonotonicClockAcrossMidnight) {
  // One second before midnight. The first step crosses it with 59.9 s gone, still 0 minutes; the
  // second makes 360.2 s, so 6.
  rig.clock.seconds_since_midnight = 86399.0;
  rig.clock.advance(59.9);
  refresh_display(state, console);
  EXPECT_EQ(row_text(console, 27, 52, 21), "Minuti trascorsi : 0 ");
  rig.clock.advance(300.2);
  refresh_display(state, console);
  EXPECT_EQ(row_text(console, 27, 52, 21), "Minuti trascorsi : 6 ");
}

// A rotor that turns steadily clockwise, then reverses: the refreshes around the change.
TEST_F(RefreshTest, SpeedAroundADirectionChangeIsThatOfTheCurrentDirection) {
  MemorySensor& port = rig.sensor;
  state = MeasurementState{};
  state.divisions = 4;
  // Gives the port a single sample and runs one pass of the loop on it. In a sample, 16 is the
  // pulse line and 8 the direction: 7 and 23 are clockwise, 15 and 31 counter-clockwise.
  const auto pass = [&](std::uint8_t sample) {
    port.samples = {sample};
    port.next = 0;
    measurement_pass(state, console);
  };
  // The first pass counts a pulse against the starting state; the second sees no change and counts
  // none. The 8 changes that follow make it 9.
  pass(7);
  pass(7);
  for (int i = 0; i < 8; ++i) {
    pass(i % 2 == 0 ? 23 : 7);
  }
  refresh_display(state, console);  // 9 clockwise pulses in the interval
  const std::string clockwise_speed = field(11);
  EXPECT_EQ(clockwise_speed, padded(" 136.5488 "));
  // These 4 clockwise pulses are still in the interval when the direction changes. Put down to the
  // new direction, they would show 60.68837 instead of 0.
  for (int i = 0; i < 4; ++i) {
    pass(i % 2 == 0 ? 23 : 7);
  }
  pass(15);  // the change: the refresh runs here
  EXPECT_EQ(field(9), padded("Antiorario"));
  EXPECT_EQ(field(11), padded(" 0 ")) << "no counter-clockwise pulse yet";
  EXPECT_EQ(field(23), padded(" 136.5488 "));
  EXPECT_EQ(field(25), padded(" 0 ")) << "raised by the other direction's pulses";
  for (int i = 0; i < 6; ++i) {
    pass(i % 2 == 0 ? 31 : 15);
  }
  refresh_display(state, console);
  EXPECT_EQ(field(11), padded(" 91.03256 ")) << "6 counter-clockwise pulses, never negative";
  EXPECT_EQ(field(25), padded(" 91.03256 "));
  EXPECT_EQ(field(23), padded(" 136.5488 "));
}

// The speed is per minute of the interval's real length: × 2982955 ÷ 49152, rounded once.
TEST_F(RefreshTest, SpeedIsPerMinuteOfTheIntervalsRealLength) {
  const struct {
    float pulses, divisions;
    std::string_view shown;
  } cases[] = {
      {5, 3, " 101.1473 "},
      {1, 7, " 8.669767 "},
      {12, 4, " 182.0651 "},
      {0, 5, " 0 "},
  };
  for (const auto& c : cases) {
    state = MeasurementState{};
    state.divisions = c.divisions;
    turn_clockwise(c.pulses);
    refresh_display(state, console);
    EXPECT_EQ(field(11), padded(c.shown)) << c.pulses << " / " << c.divisions;
  }
}

// Regression: with the speed taken from a saturated total, it read 0 for ever.
TEST_F(RefreshTest, SpeedGoesOnAfterADirectionsTotalSaturates) {
  MemorySensor& port = rig.sensor;
  state = MeasurementState{};
  state.divisions = 1200;
  state.previous_direction_line = 0;
  state.previous_pulse_line = 0;
  // This is 2^24: in single precision, adding 1 gives the same number back, so the total cannot
  // grow. 1200 pulses over 1200 divisions are one turn an interval, 60.68837 a minute.
  state.pulses_clockwise = 16777216;
  for (int refresh = 0; refresh < 2; ++refresh) {
    for (int i = 0; i < 1200; ++i) {
      port.samples = {static_cast<std::uint8_t>(i % 2 == 0 ? 23 : 7)};
      port.next = 0;
      measurement_pass(state, console);
    }
    EXPECT_EQ(state.pulses_clockwise_in_interval, 1200);
    refresh_display(state, console);
    EXPECT_EQ(state.pulses_clockwise, 16777216) << "the total stays saturated";
    EXPECT_EQ(state.pulses_clockwise_in_interval, 0) << "the refresh begins the next interval";
    EXPECT_EQ(field(11), padded(" 60.68837 ")) << "refresh " << refresh;
    EXPECT_EQ(field(23), padded(" 60.68837 "));
  }
}

TEST_F(RefreshTest, CommandKeys) {
  rig.keyboard.type("R");
  refresh_display(state, console);
  rig.keyboard.keys.push_back(PcKey{0, 0x3B});  // F1
  refresh_display(state, console);
  EXPECT_TRUE(rig.keyboard.keys.empty()) << "every key is consumed";
  rig.keyboard.type("r");
  // The key is read between the speed and the turns: the speed for 8 / 4 turns is already shown
  // when r throws, while the turns field still holds the 0 of the refresh before, not 2.
  turn_clockwise(8);
  EXPECT_THROW(refresh_display(state, console), RestartRequest);
  EXPECT_EQ(field(11), padded(" 121.3767 "));
  EXPECT_EQ(field(19), padded(" 0 ")) << "a step after the key ran";
  rig.keyboard.type("f");
  EXPECT_EQ(exit_code_of([&] { refresh_display(state, console); }), 0);
  EXPECT_EQ(rig.display.restores, 1);
}

TEST_F(RefreshTest, KeysAreTakenOnePerRefreshInTheOrderTyped) {
  rig.keyboard.type("xr");
  refresh_display(state, console);
  EXPECT_EQ(rig.keyboard.keys.size(), 1U);
  EXPECT_THROW(refresh_display(state, console), RestartRequest);
}

TEST_F(RefreshTest, RedirectedInputEndingAtTheKeyReadClosesTheProgram) {
  console.start.input_is_console = false;
  // With input redirected, the key comes from this text: the first refresh takes x, the second
  // meets the end and exits with 0, as f does.
  rig.system.input = "x";
  refresh_display(state, console);
  EXPECT_EQ(exit_code_of([&] { refresh_display(state, console); }), 0);
}

TEST(DivisionsAcceptable, RefusesWhatWouldMakeASpeedFaultOrGoNegative) {
  // The largest total, 16777216, times 60.68837 is about 1.018e9, and the largest single is about
  // 3.403e38, so divisions must be above about 2.9922e-30; the last two cases stand on either
  // side. Negative zero compares equal to 0 and is refused with it.
  const std::pair<float, bool> cases[] = {
      {12, true},
      {0.5F, true},
      {1e-20F, true},
      {0, false},
      {-0.0F, false},
      {-4, false},
      {1e-38F, false},
      {2.9e-30F, false},
      {3.0e-30F, true},
      {1e38F, true},
      // 16777216 × 2982955 ÷ 49152 ÷ divisions must stay finite in single.
      {2.99216783e-30F, false},
      {2.99216802e-30F, true},
  };
  for (const auto& [divisions, acceptable] : cases) {
    EXPECT_EQ(divisions_acceptable(divisions), acceptable) << divisions;
  }
}

}  // namespace
}  // namespace kestuvan
