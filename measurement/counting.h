#pragma once
// The counting rules, applied once per pass to the decoded lines. Every pulse
// edge counts; a change of direction runs the change operation (the refresh).

#include "console/periodic_event.h"
#include "measurement/measurement_state.h"

namespace kestuvan {

template <typename ChangeOperation>
inline void update_counters(MeasurementState& state, PeriodicEvent& event,
                            ChangeOperation&& change_operation) {
  bool acted = false;
  // Pulse while clockwise.
  if (state.direction_line == state.previous_direction_line && state.direction_line == 0.0F &&
      state.pulse_line != state.previous_pulse_line) {
    state.pulses_since_change += 1.0F;
    check_periodic_event(event);
    state.previous_pulse_line = state.pulse_line;
    check_periodic_event(event);
    state.pulses_clockwise += 1.0F;
    acted = true;
  }
  // Pulse while counter-clockwise.
  if (state.direction_line == state.previous_direction_line && state.direction_line == 1.0F &&
      state.pulse_line != state.previous_pulse_line) {
    state.pulses_since_change += 1.0F;
    check_periodic_event(event);
    state.previous_pulse_line = state.pulse_line;
    check_periodic_event(event);
    state.pulses_counterclockwise += 1.0F;
    acted = true;
  }
  // Change to clockwise.
  if (state.direction_line != state.previous_direction_line && state.direction_line == 0.0F) {
    state.changes_to_clockwise += 1.0F;
    check_periodic_event(event);
    state.previous_direction_line = state.direction_line;
    check_periodic_event(event);
    change_operation(state);
    check_periodic_event(event);
    state.pulses_since_change = 0.0F;
    acted = true;
  }
  // Change to counter-clockwise.
  if (state.direction_line != state.previous_direction_line && state.direction_line == 1.0F) {
    state.changes_to_counterclockwise += 1.0F;
    check_periodic_event(event);
    state.previous_direction_line = state.direction_line;
    check_periodic_event(event);
    change_operation(state);
    check_periodic_event(event);
    state.pulses_since_change = 0.0F;
    acted = true;
  }
  if (acted) {
    check_periodic_event(event);
  }
  state.changes_total = state.changes_to_counterclockwise + state.changes_to_clockwise;
}

}  // namespace kestuvan
