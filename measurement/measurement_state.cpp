/*
 * Returns every field to its default but the start time, which is carried across.
 */
#include "measurement/measurement_state.h"

namespace kestuvan {

void reset_measurement_state(MeasurementState& state) {
  const double start_monotonic = state.start_monotonic;
  state = MeasurementState{};
  state.start_monotonic = start_monotonic;
}

}  // namespace kestuvan
