#pragma once
// The counting rules, applied once per pass to the decoded lines. Every pulse
// edge counts; a change of direction runs the change operation (the refresh).

#include "console/periodic_event.h"
#include "measurement/measurement_state.h"

namespace kestuvan {

// A pulse rule makes the two pulse levels equal and a change rule the two directions, and
// nothing else writes the lines, so at most one of the four rules acts in a pass: they are
// tested as one chain.
template <typename ChangeOperation>
inline void update_counters(MeasurementState& state, PeriodicEvent& event,
                            ChangeOperation&& change_operation) {
  const float direction = state.direction_line;
  bool acted = true;
  if (direction == state.previous_direction_line) {
    if (state.pulse_line == state.previous_pulse_line) {
      acted = false;
    } else if (direction == 0.0F) {
      // Pulse while clockwise.
      state.pulses_since_change += 1.0F;
      check_periodic_event(event);
      state.previous_pulse_line = state.pulse_line;
      check_periodic_event(event);
      state.pulses_clockwise += 1.0F;
      state.pulses_clockwise_in_interval += 1.0F;
    } else {
      // Pulse while counter-clockwise.
      state.pulses_since_change += 1.0F;
      check_periodic_event(event);
      state.previous_pulse_line = state.pulse_line;
      check_periodic_event(event);
      state.pulses_counterclockwise += 1.0F;
      state.pulses_counterclockwise_in_interval += 1.0F;
    }
  } else if (direction == 0.0F) {
    // Change to clockwise.
    state.changes_to_clockwise += 1.0F;
    check_periodic_event(event);
    state.previous_direction_line = direction;
    check_periodic_event(event);
    change_operation(state);
    check_periodic_event(event);
    state.pulses_since_change = 0.0F;
  } else {
    // Change to counter-clockwise.
    state.changes_to_counterclockwise += 1.0F;
    check_periodic_event(event);
    state.previous_direction_line = direction;
    check_periodic_event(event);
    change_operation(state);
    check_periodic_event(event);
    state.pulses_since_change = 0.0F;
  }
  if (acted) {
    check_periodic_event(event);
  }
  state.changes_total = state.changes_to_counterclockwise + state.changes_to_clockwise;
}

}  // namespace kestuvan
