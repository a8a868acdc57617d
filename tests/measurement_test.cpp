/*
 * Checks the two steps of a measuring pass: decode_sensor turns one status byte into the direction
 * and pulse lines, then update_counters compares them with the previous lines and counts the
 * differences. Both work on one MeasurementState, so what a pass leaves in the previous lines
 * decides what the next one counts. A pass that finds a new direction counts the change and calls
 * the refresh, but leaves a pulse edge to the next pass.
 */
#include <gtest/gtest.h>

#include <vector>

#include "measurement/counting.h"
#include "measurement/measurement_state.h"
#include "measurement/sensor_decoding.h"
#include "platform/substitutes/memory_devices.h"

namespace kestuvan {
namespace {

TEST(MeasurementState, ResetGivesTheStartingValuesAndKeepsStartTime) {
  MeasurementState state;
  state.divisions = 12;
  state.pulse_line = 1;
  state.previous_direction_line = 0;
  state.direction_text = CLOCKWISE_TEXT;
  state.max_speed_clockwise = 99;
  state.pulses_in_interval = 5;
  state.start_monotonic = 4321;
  reset_measurement_state(state);
  EXPECT_EQ(state.divisions, 0);
  EXPECT_EQ(state.direction_line, 0);
  EXPECT_EQ(state.pulse_line, 0);
  // The previous lines start at 1 and the current ones at 0, so the first pass already sees a
  // difference unless a sample raises the lines.
  EXPECT_EQ(state.previous_direction_line, 1);
  EXPECT_EQ(state.previous_pulse_line, 1);
  EXPECT_TRUE(state.direction_text.empty());
  EXPECT_EQ(state.max_speed_clockwise, 0);
  EXPECT_EQ(state.pulses_in_interval, 0);
  EXPECT_EQ(state.start_monotonic, 4321);
}

// For a sample that is not accepted, direction and pulse are not looked at; the test then expects
// the old lines to stay.
struct DecodeCase {
  std::uint8_t sample;
  bool accepted;
  float direction;
  float pulse;
};

TEST(DecodeSensor, AcceptsOnlyTheFourCodes) {
  // Accepted codes have the low three bits set and nothing above bit 4. Bit 3 is the direction and
  // bit 4 the pulse: 23 is 16 + 7, so direction 0 and pulse 1.
  const DecodeCase cases[] = {
      {7, true, 0, 0},     {15, true, 1, 0},    {23, true, 0, 1},    {31, true, 1, 1},
      {0x7F, false, 0, 0}, {0xFF, false, 0, 0}, {0x87, false, 0, 0}, {0x0E, false, 0, 0},
      {0x27, false, 0, 0}, {0x47, false, 0, 0}, {0x00, false, 0, 0}, {0x06, false, 0, 0},
      {8, false, 0, 0},    {16, false, 0, 0},   {0x9F, false, 0, 0},
  };
  PeriodicEvent event;
  for (const DecodeCase& c : cases) {
    MemorySensor port;
    port.samples = {c.sample};
    MeasurementState state;
    // Lines start at a value that no accepted sample gives together, to see "unchanged".
    state.direction_line = 1;
    state.pulse_line = 0.5F;
    decode_sensor(state, port, event);
    EXPECT_EQ(port.next, 1U) << "one read per pass";
    if (c.accepted) {
      EXPECT_EQ(state.direction_line, c.direction) << int{c.sample};
      EXPECT_EQ(state.pulse_line, c.pulse) << int{c.sample};
    } else {
      EXPECT_EQ(state.direction_line, 1) << int{c.sample};
      EXPECT_EQ(state.pulse_line, 0.5F) << int{c.sample};
    }
  }
}

// Drives decode and counting as the loop does, recording each change refresh.
struct CountingRig {
  // Copies of the counts at the moment of the refresh, because the state goes on changing in the
  // same pass.
  struct Seen {
    float changes_to_clockwise, changes_to_counterclockwise, changes_total, pulses_since_change;
  };
  MemorySensor port;
  PeriodicEvent event;
  // Not reset by the rig: the tests of the first pass rely on a new state having its previous
  // lines at 1.
  MeasurementState state;
  std::vector<Seen> refreshes;

  void pass(std::uint8_t sample) {
    // One sample is added for each read, so the port's position keeps up with the list.
    port.samples.push_back(sample);
    decode_sensor(state, port, event);
    update_counters(state, event, [this](MeasurementState& s) {
      refreshes.push_back({s.changes_to_clockwise, s.changes_to_counterclockwise, s.changes_total,
                           s.pulses_since_change});
    });
  }
};

TEST(UpdateCounters, FirstPassClockwiseLowCountsAChangeThenAPulse) {
  CountingRig rig;
  rig.pass(7);
  ASSERT_EQ(rig.refreshes.size(), 1U);
  EXPECT_EQ(rig.refreshes[0].changes_to_clockwise, 1);
  EXPECT_EQ(rig.refreshes[0].changes_to_counterclockwise, 0);
  EXPECT_EQ(rig.refreshes[0].changes_total, 0) << "the refresh at a change sees the old total";
  EXPECT_EQ(rig.state.changes_total, 1);
  EXPECT_EQ(rig.state.pulses_since_change, 0);
  rig.pass(7);
  EXPECT_EQ(rig.state.pulses_since_change, 1);
  EXPECT_EQ(rig.state.pulses_clockwise, 1);
  EXPECT_EQ(rig.state.previous_pulse_line, 0);
}

TEST(UpdateCounters, FirstPassWithNoInformationCountsLikeClockwiseLow) {
  CountingRig rig;
  // A rejected byte leaves both lines at their starting 0, which is the same as having read a 7.
  rig.pass(0xFF);
  EXPECT_EQ(rig.refreshes.size(), 1U);
  EXPECT_EQ(rig.state.changes_to_clockwise, 1);
  rig.pass(0x7F);
  EXPECT_EQ(rig.state.pulses_clockwise, 1);
}

TEST(UpdateCounters, FirstPassCounterclockwiseLowCountsOnePulseAndNoChange) {
  CountingRig rig;
  // Direction 1 equals the previous direction, so there is no change; pulse 0 differs from the
  // previous 1, so there is a pulse.
  rig.pass(15);
  EXPECT_TRUE(rig.refreshes.empty());
  EXPECT_EQ(rig.state.pulses_counterclockwise, 1);
  EXPECT_EQ(rig.state.changes_total, 0);
}

TEST(UpdateCounters, FirstPassClockwiseHighCountsAChangeAndNoPulseAfter) {
  CountingRig rig;
  rig.pass(23);
  EXPECT_EQ(rig.refreshes.size(), 1U);
  // The pulse line has been 1 from the start, so no edge is waiting when the direction settles.
  rig.pass(23);
  rig.pass(23);
  EXPECT_EQ(rig.state.pulses_clockwise, 0);
  EXPECT_EQ(rig.state.changes_to_clockwise, 1);
}

TEST(UpdateCounters, FirstPassCounterclockwiseHighCountsNothing) {
  CountingRig rig;
  rig.pass(31);
  EXPECT_TRUE(rig.refreshes.empty());
  EXPECT_EQ(rig.state.pulses_counterclockwise, 0);
  EXPECT_EQ(rig.state.changes_total, 0);
}

TEST(UpdateCounters, PulseEdgeInAChangePassIsCountedNextPassForTheNewDirection) {
  CountingRig rig;
  rig.pass(15);  // counter-clockwise, pulse low: one pulse
  rig.pass(15);
  rig.pass(23);  // clockwise and the pulse goes high in the same pass
  EXPECT_EQ(rig.state.changes_to_clockwise, 1);
  EXPECT_EQ(rig.state.pulses_clockwise, 0);
  ASSERT_EQ(rig.refreshes.size(), 1U);
  EXPECT_EQ(rig.refreshes[0].pulses_since_change, 1) << "the refresh sees the old direction's";
  // The previous pulse level is still 0 from the passes with 15, so the edge skipped at the change
  // is found now.
  rig.pass(23);
  EXPECT_EQ(rig.state.pulses_clockwise, 1);
  EXPECT_EQ(rig.state.pulses_since_change, 1);
}

TEST(UpdateCounters, TogglingLinesCountEveryPass) {
  CountingRig pulses;
  pulses.pass(7);  // the change to clockwise
  pulses.pass(7);  // the first pulse: the previous level starts at 1
  for (int i = 0; i < 10; ++i) {
    pulses.pass(i % 2 == 0 ? 23 : 7);
  }
  // Both edges count: one pulse from the second pass and one for each of the ten toggles.
  EXPECT_EQ(pulses.state.pulses_clockwise, 11);

  CountingRig reversals;
  for (int i = 0; i < 10; ++i) {
    reversals.pass(i % 2 == 0 ? 7 : 15);
  }
  EXPECT_EQ(reversals.state.changes_to_clockwise, 5);
  EXPECT_EQ(reversals.state.changes_to_counterclockwise, 5);
  EXPECT_EQ(reversals.refreshes.size(), 10U);
  // Each pass is a change, so the pulse edge waiting since the start is put off every time.
  EXPECT_EQ(reversals.state.pulses_clockwise + reversals.state.pulses_counterclockwise, 0);
}

TEST(UpdateCounters, CountsSaturateAtTwoToTheTwentyFour) {
  CountingRig rig;
  rig.pass(7);
  // From 2^24 on, a float cannot hold the next odd number, and adding 1 rounds back to the same
  // value.
  rig.state.pulses_clockwise = 16777216.0F;
  rig.state.changes_to_clockwise = 16777216.0F;
  rig.pass(23);
  // The falling edge adds the pulse here; the 23 before it matched the starting level of 1 and
  // added none.
  rig.pass(7);
  rig.pass(15);
  rig.pass(7);
  EXPECT_EQ(rig.state.pulses_clockwise, 16777216.0F);
  EXPECT_EQ(rig.state.changes_to_clockwise, 16777216.0F);
}

TEST(UpdateCounters, CheckPointsStandBetweenTheLetteredSteps) {
  // An occurrence due at the first check point inside a change rule runs a refresh that sees
  // the change counted but `previous_direction_line` not yet moved.
  CountingRig rig;
  MemoryTickSource ticks;
  rig.event.tick_source = &ticks;
  struct Context {
    MeasurementState* state;
    std::vector<float> seen_previous;
  } context{&rig.state, {}};
  arm_periodic_event(
      rig.event, 1,
      [](void* c) {
        auto& ctx = *static_cast<Context*>(c);
        ctx.seen_previous.push_back(ctx.state->previous_direction_line);
      },
      &context);
  check_periodic_event(rig.event);
  rig.port.samples.push_back(7);
  decode_sensor(rig.state, rig.port, rig.event);
  // The ticks come after the decoding, so the occurrence falls due only now and is delivered
  // inside update_counters.
  for (int i = 0; i < 18; ++i) {
    on_timer_tick(rig.event);
  }
  update_counters(rig.state, rig.event, [](MeasurementState&) {});
  ASSERT_EQ(context.seen_previous.size(), 1U);
  EXPECT_EQ(context.seen_previous[0], 1) << "delivered between steps a and b";
  EXPECT_EQ(rig.state.changes_to_clockwise, 1);
}

}  // namespace
}  // namespace kestuvan
