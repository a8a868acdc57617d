#pragma once
// The sensor on the parallel port's status register: direction on bit 3
// (nFault, pin 15), pulse on bit 4 (Select, pin 13); bits 0-2 must read 1 and
// bits 5-7 must read 0, so only four register values carry information.

#include <cstdint>

#include "console/devices.h"
#include "console/periodic_event.h"
#include "measurement/measurement_state.h"

namespace kestuvan {

struct SensorLines {
  bool known = false;  // false: the value carries no information and the lines keep theirs
  float direction = 0.0F;
  float pulse = 0.0F;
};

inline constexpr SensorLines decode_status(std::uint8_t status) {
  switch (status) {
    case 7:
      return {true, 0.0F, 0.0F};
    case 15:
      return {true, 1.0F, 0.0F};
    case 23:
      return {true, 0.0F, 1.0F};
    case 31:
      return {true, 1.0F, 1.0F};
    default:
      return {};
  }
}

inline void decode_sensor(MeasurementState& state, SensorPort& port, PeriodicEvent& event) {
  const SensorLines lines = decode_status(port.read_status_port());
  if (!lines.known) return;  // no information: the lines keep their values
  state.direction_line = lines.direction;
  check_periodic_event(event);
  state.pulse_line = lines.pulse;
}

// What the counting rules make of one pass's lines, followed from the values alone.
enum class LineStep : std::uint8_t { None, Pulse, Reversal };

// The lines as a new measurement starts them (those of MeasurementState), as levels 0 and 1:
// the same rules as the single-precision lines of the pass, in integers.
struct CountedLines {
  std::uint8_t direction = 0;
  std::uint8_t pulse = 0;
  std::uint8_t previous_direction = 1;
  std::uint8_t previous_pulse = 1;
};

// Bits 0-2 read 1 and bits 5-7 read 0: one of the four values decode_status accepts.
inline constexpr bool status_known(std::uint8_t status) { return (status & 0xE7U) == 0x07U; }

// One pass on `status`: at most one rule acts, as in update_counters.
inline LineStep step_counted_lines(CountedLines& lines, std::uint8_t status) {
  if (status_known(status)) {
    lines.direction = static_cast<std::uint8_t>((status >> 3U) & 1U);
    lines.pulse = static_cast<std::uint8_t>((status >> 4U) & 1U);
  }
  if (lines.direction != lines.previous_direction) {
    lines.previous_direction = lines.direction;
    return LineStep::Reversal;
  }
  if (lines.pulse != lines.previous_pulse) {
    lines.previous_pulse = lines.pulse;
    return LineStep::Pulse;
  }
  return LineStep::None;
}

// True when another pass on the same lines would change nothing.
inline bool lines_settled(const CountedLines& lines) {
  return lines.direction == lines.previous_direction && lines.pulse == lines.previous_pulse;
}

static_assert(status_known(7) && status_known(15) && status_known(23) && status_known(31) &&
                  !status_known(0xFF) && !status_known(0) && !status_known(0x47),
              "the four values decode_status accepts, and only those");

}  // namespace kestuvan
