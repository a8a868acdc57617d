/*
 * Checks the status bytes of a simulated rotor, first as a plain function of rotor and time, then
 * through the sensor that takes the time from a clock. Helpers pick the direction and pulse bits
 * out of a byte and count the pulse flips over a span of time. The noise check compares a noisy
 * rotor with its quiet twin at the same moments, and the last check moves the clock by hand, so no
 * test depends on real time.
 */
#include "platform/sensors/simulated_sensor.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kestuvan {
namespace {

// Bit 3 is the direction and bit 4 the pulse line, over a fixed 7; direction_of and pulse_of take
// them apart again.
constexpr std::uint8_t CLOCKWISE_LOW = 7;
constexpr std::uint8_t COUNTERCLOCKWISE_LOW = 15;
constexpr std::uint8_t CLOCKWISE_HIGH = 23;
constexpr std::uint8_t COUNTERCLOCKWISE_HIGH = 31;

bool accepted(std::uint8_t sample) {
  return sample == CLOCKWISE_LOW || sample == COUNTERCLOCKWISE_LOW || sample == CLOCKWISE_HIGH ||
         sample == COUNTERCLOCKWISE_HIGH;
}
int direction_of(std::uint8_t sample) { return (sample >> 3) & 1; }
int pulse_of(std::uint8_t sample) { return (sample >> 4) & 1; }

// Pulse-line changes seen while sampling [from, to) every `step` seconds.
int pulse_changes(const SimulatedRotor& rotor, double from, double to, double step) {
  int changes = 0;
  int level = pulse_of(simulated_sample(rotor, from));
  // The step must be well below the time between marks: two flips between neighbouring samples
  // would cancel out and go uncounted.
  for (double t = from + step; t < to; t += step) {
    const int now = pulse_of(simulated_sample(rotor, t));
    changes += now != level ? 1 : 0;
    level = now;
  }
  return changes;
}

class SteppedClock final : public Clock {
 public:
  TimeOfDay time_of_day() override { return {}; }
  double monotonic_seconds() override { return seconds; }
  double seconds = 0.0;
};

TEST(SimulatedSensor, EachMarkFlipsThePulseLineOnce) {
  const SimulatedRotor rotor{.turns_per_minute = 60.0, .marks = 12, .reverse_seconds = 0.0};
  for (int mark = 0; mark < 30; ++mark) {
    // Half-way between two marks.
    EXPECT_EQ(simulated_sample(rotor, mark / 12.0), mark % 2 == 0 ? CLOCKWISE_LOW : CLOCKWISE_HIGH)
        << "mark " << mark;
  }
}

TEST(SimulatedSensor, PulsesPerTurnAreTheMarks) {
  const struct {
    double turns_per_minute;
    int marks;
  } cases[] = {{60.0, 12}, {30.0, 12}, {60.0, 1}, {6.0, 100}, {600.0, 7}};
  for (const auto& c : cases) {
    const SimulatedRotor rotor{
        .turns_per_minute = c.turns_per_minute, .marks = c.marks, .reverse_seconds = 0.0};
    const double turn = 60.0 / c.turns_per_minute;
    // Ten turns, between two edges at both ends.
    const double offset = turn / c.marks / 4.0;
    // Flips fall half-way between multiples of the mark spacing, so a start a quarter in is clear
    // of them, and the step takes 50 samples a mark. At 60 turns/min and 12 marks this covers 10 s
    // and 120 flips.
    EXPECT_EQ(pulse_changes(rotor, offset, offset + 10.0 * turn, turn / c.marks / 50.0),
              10 * c.marks)
        << c.turns_per_minute << " turns/min, " << c.marks << " marks";
  }
}

TEST(SimulatedSensor, ReversesAndSwingsBackOverTheSameMarks) {
  const SimulatedRotor rotor{.turns_per_minute = 60.0, .marks = 12, .reverse_seconds = 5.0};
  for (const double t : {0.01, 2.5, 4.99, 10.01, 14.99}) {
    EXPECT_EQ(direction_of(simulated_sample(rotor, t)), 0) << t;
  }
  for (const double t : {5.01, 7.5, 9.99, 15.01}) {
    EXPECT_EQ(direction_of(simulated_sample(rotor, t)), 1) << t;
  }
  for (const double x : {0.02, 0.7, 1.33, 4.9}) {
    // The swing back mirrors the way out about the reversal at 5 s, so 4.3 s and 5.7 s must show
    // the same level.
    EXPECT_EQ(pulse_of(simulated_sample(rotor, 5.0 - x)),
              pulse_of(simulated_sample(rotor, 5.0 + x)))
        << x;
  }
  // Five seconds at one turn a second: 60 pulses each way.
  const double step = 1.0 / 600.0;
  EXPECT_EQ(pulse_changes(rotor, 0.001, 4.999, step), 60);
  EXPECT_EQ(pulse_changes(rotor, 5.001, 9.999, step), 60);
}

TEST(SimulatedSensor, NoiseMixesInUnacceptedSamplesAtTheGivenShare) {
  const SimulatedRotor quiet{.turns_per_minute = 60.0, .marks = 12, .reverse_seconds = 3.0};
  SimulatedRotor noisy = quiet;
  noisy.noise = 0.05;
  int unaccepted = 0;
  constexpr int SAMPLES = 100000;
  for (int i = 0; i < SAMPLES; ++i) {
    // The samples span 10 s, so the reversals at 3, 6 and 9 s are covered too.
    const double t = i * 1.0e-4;
    ASSERT_TRUE(accepted(simulated_sample(quiet, t))) << t;
    const std::uint8_t sample = simulated_sample(noisy, t);
    ASSERT_EQ(sample, simulated_sample(noisy, t)) << "not a function of the time: " << t;
    if (accepted(sample)) {
      EXPECT_EQ(sample, simulated_sample(quiet, t)) << t;
    } else {
      ++unaccepted;
    }
  }
  EXPECT_GT(unaccepted, SAMPLES * 4 / 100);
  EXPECT_LT(unaccepted, SAMPLES * 6 / 100);
}

TEST(SimulatedSensor, CountsTimeFromItsConstruction) {
  SteppedClock clock;
  clock.seconds = 1000.0;
  SimulatedSensor sensor({.turns_per_minute = 60.0, .marks = 12, .reverse_seconds = 5.0}, clock);
  EXPECT_EQ(sensor.read_status_port(), CLOCKWISE_LOW);
  clock.seconds = 1000.0 + 1.0 / 12.0;
  EXPECT_EQ(sensor.read_status_port(), CLOCKWISE_HIGH);
  // At 1/12 s after the reversal the rotor is back where it was 1/12 s before it, at mark 59; that
  // is odd, so the pulse line is high.
  clock.seconds = 1005.0 + 1.0 / 12.0;  // swung back over the last mark of the first run
  EXPECT_EQ(sensor.read_status_port(), COUNTERCLOCKWISE_HIGH);
}

}  // namespace
}  // namespace kestuvan
