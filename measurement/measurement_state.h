#pragma once
// The one record of a measurement. Every number is single precision, counts and
// line levels included, so a count is exact up to 16777216 and stays there.

#include <string_view>

namespace kestuvan {

inline constexpr std::string_view CLOCKWISE_TEXT = "Orario";
inline constexpr std::string_view COUNTERCLOCKWISE_TEXT = "Antiorario";

struct MeasurementState {
  float divisions = 0.0F;
  float direction_line = 0.0F;
  float pulse_line = 0.0F;
  float previous_direction_line = 1.0F;
  float previous_pulse_line = 1.0F;
  std::string_view direction_text;  // one of the two constant texts, or empty
  float changes_to_clockwise = 0.0F;
  float changes_to_counterclockwise = 0.0F;
  float changes_total = 0.0F;
  float pulses_clockwise = 0.0F;
  float pulses_counterclockwise = 0.0F;
  float max_speed_clockwise = 0.0F;
  float max_speed_counterclockwise = 0.0F;
  float pulses_since_change = 0.0F;
  float pulses_in_interval = 0.0F;

  // Each direction's pulses since the previous refresh, counted on their own so that a speed
  // counts only its own direction's pulses and goes on after a total has saturated.
  float pulses_clockwise_in_interval = 0.0F;
  float pulses_counterclockwise_in_interval = 0.0F;
  // The monotonic clock when the measurement began; the elapsed minutes count from it.
  double start_monotonic = 0.0;
};

void reset_measurement_state(MeasurementState& state);

}  // namespace kestuvan
