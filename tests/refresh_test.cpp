#include "display/refresh.h"

#include <gtest/gtest.h>

#include "console/periodic_event.h"
#include "console/screen.h"
#include "measurement/counting.h"
#include "measurement/measurement_flow.h"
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
    state.pulses_since_change += pulses;
    state.pulses_clockwise += pulses;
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
  EXPECT_EQ(field(11), padded(" 100 "));
  EXPECT_EQ(field(13), padded(" 2 "));
  EXPECT_EQ(field(15), padded(" 1 "));
  EXPECT_EQ(field(17), padded(" 3 "));
  EXPECT_EQ(field(19), padded(" 1 "));
  EXPECT_EQ(field(21), padded(" 4 "));
  EXPECT_EQ(field(23), padded(" 100 "));
  EXPECT_EQ(field(25), padded(" 0 "));
  EXPECT_EQ(row_text(console, 27, 52, 21), "Minuti trascorsi : 0 ");
  EXPECT_EQ(console.screen.state.current_colour, ELAPSED_COLOUR);
  EXPECT_EQ(testing::colour_at(console, 27, 52), ELAPSED_COLOUR);
  EXPECT_EQ(console.screen.state.cursor_row, 28);
  EXPECT_EQ(console.screen.state.cursor_column, 1);
}

TEST_F(RefreshTest, OnlyThePulsesOfTheIntervalMakeTheSpeed) {
  state.divisions = 7;
  turn_clockwise(10);
  refresh_display(state, console);
  turn_clockwise(1);
  refresh_display(state, console);
  EXPECT_EQ(field(11), padded(" 8.571428 "));
  EXPECT_EQ(field(23), padded(" 85.71429 ")) << "the maximum keeps the first interval's speed";
}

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
  state.pulses_counterclockwise = 1234.5F / 60.0F;
  refresh_display(state, console);
  state.direction_text = CLOCKWISE_TEXT;
  state.direction_line = 0;
  turn_clockwise(1);
  refresh_display(state, console);
  EXPECT_EQ(field(9), padded("Orario"));
  EXPECT_EQ(field(11), padded(" 60 "));
}

TEST_F(RefreshTest, ElapsedMinutesCountFromTheMonotonicClockAcrossMidnight) {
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
  const auto pass = [&](std::uint8_t sample) {
    port.samples = {sample};
    port.next = 0;
    measurement_pass(state, console);
  };
  pass(7);
  pass(7);
  for (int i = 0; i < 8; ++i) {
    pass(i % 2 == 0 ? 23 : 7);
  }
  refresh_display(state, console);  // 9 clockwise pulses in the interval
  const std::string clockwise_speed = field(11);
  EXPECT_EQ(clockwise_speed, padded(" 135 "));
  for (int i = 0; i < 4; ++i) {
    pass(i % 2 == 0 ? 23 : 7);
  }
  pass(15);  // the change: the refresh runs here
  EXPECT_EQ(field(9), padded("Antiorario"));
  EXPECT_EQ(field(11), padded(" 0 ")) << "no counter-clockwise pulse yet";
  EXPECT_EQ(field(23), padded(" 135 "));
  EXPECT_EQ(field(25), padded(" 0 ")) << "raised by the other direction's pulses";
  for (int i = 0; i < 6; ++i) {
    pass(i % 2 == 0 ? 31 : 15);
  }
  refresh_display(state, console);
  EXPECT_EQ(field(11), padded(" 90 ")) << "6 counter-clockwise pulses, never negative";
  EXPECT_EQ(field(25), padded(" 90 "));
  EXPECT_EQ(field(23), padded(" 135 "));
}

TEST_F(RefreshTest, CommandKeys) {
  rig.keyboard.type("R");
  refresh_display(state, console);
  rig.keyboard.keys.push_back(PcKey{0, 0x3B});  // F1
  refresh_display(state, console);
  EXPECT_TRUE(rig.keyboard.keys.empty()) << "every key is consumed";
  rig.keyboard.type("r");
  turn_clockwise(8);
  EXPECT_THROW(refresh_display(state, console), RestartRequest);
  EXPECT_EQ(field(11), padded(" 120 "));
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
  rig.system.input = "x";
  refresh_display(state, console);
  EXPECT_EQ(exit_code_of([&] { refresh_display(state, console); }), 0);
}

TEST(DivisionsAcceptable, RefusesWhatWouldMakeASpeedFaultOrGoNegative) {
  const std::pair<float, bool> cases[] = {
      {12, true},  {0.5F, true},    {1e-20F, true},    {0, false},       {-0.0F, false},
      {-4, false}, {1e-38F, false}, {2.9e-30F, false}, {3.0e-30F, true}, {1e38F, true},
  };
  for (const auto& [divisions, acceptable] : cases) {
    EXPECT_EQ(divisions_acceptable(divisions), acceptable) << divisions;
  }
}

}  // namespace
}  // namespace kestuvan
