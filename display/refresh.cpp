#include "display/refresh.h"

#include <cmath>

#include "console/console.h"
#include "console/keyboard.h"
#include "console/runtime_errors.h"
#include "measurement/refresh_record.h"
#include "measurement/speed.h"

namespace kestuvan {
namespace {

constexpr CodeLocation SPEED_LOCATION{0x1A2C, 0x0107};
constexpr CodeLocation TURNS_CLOCKWISE_LOCATION{0x1A2C, 0x01C3};
constexpr CodeLocation TURNS_COUNTERCLOCKWISE_LOCATION{0x1A2C, 0x01E9};

enum : int {
  DIRECTION_ROW = 9,
  SPEED_ROW = 11,
  CHANGES_TO_CLOCKWISE_ROW = 13,
  CHANGES_TO_COUNTERCLOCKWISE_ROW = 15,
  CHANGES_TOTAL_ROW = 17,
  TURNS_CLOCKWISE_ROW = 19,
  TURNS_COUNTERCLOCKWISE_ROW = 21,
  MAX_SPEED_CLOCKWISE_ROW = 23,
  MAX_SPEED_COUNTERCLOCKWISE_ROW = 25,
};

void blank_field(Console& console, int row) {
  move_cursor(console, row, VALUE_COLUMN);
  write_text_line(console, BLANK_FIELD);
}

void write_field(Console& console, int row, std::string_view text) {
  move_cursor(console, row, VALUE_COLUMN);
  write_text_line(console, text);
}

void write_field(Console& console, int row, float value) {
  move_cursor(console, row, VALUE_COLUMN);
  write_number_line(console, value);
}

// The speed of the interval, faulting as the floating-point unit would: 0 / 0 and results
// beyond single range give Overflow, a nonzero count over 0 divisions gives Division by zero.
float checked_interval_speed(Console& console, float pulses, float divisions) {
  if (divisions == 0.0F) {
    raise_error(console,
                pulses == 0.0F || std::isnan(pulses) ? ERROR_OVERFLOW : ERROR_DIVISION_BY_ZERO,
                SPEED_LOCATION);
  }
  const float speed = interval_speed(pulses, divisions);
  if (std::isinf(speed) || std::isnan(speed)) {
    raise_error(console, ERROR_OVERFLOW, SPEED_LOCATION);
  }
  return speed;
}

// Ends the monitor's interval with the level changes counted in it, both directions together;
// its figures, unknown where no monitor watches.
SamplingFigures close_sampling_interval(const MeasurementState& state, Console& console) {
  if (console.devices.sampling == nullptr) return {};
  return console.devices.sampling->end_interval(
      static_cast<double>(state.pulses_clockwise_in_interval) +
          static_cast<double>(state.pulses_counterclockwise_in_interval),
      console.event.state == EventState::Held ? RefreshKind::Periodic : RefreshKind::Change);
}

// Only a refresh run by the event holds it; one run at a direction change does not.
RefreshRecord shown_record(const MeasurementState& state, const PeriodicEvent& event, float speed,
                           float turns_clockwise, float turns_counterclockwise, double seconds,
                           const SamplingFigures& sampling) {
  return RefreshRecord{
      .kind = event.state == EventState::Held ? RefreshKind::Periodic : RefreshKind::Change,
      .seconds_since_start = seconds,
      .divisions = state.divisions,
      // Row 9's direction: a refresh between the decoding and the direction text shows the old.
      .direction_line = state.direction_text == COUNTERCLOCKWISE_TEXT ? 1.0F : 0.0F,
      .speed = speed,
      .changes_to_clockwise = state.changes_to_clockwise,
      .changes_to_counterclockwise = state.changes_to_counterclockwise,
      .changes_total = state.changes_total,
      .turns_clockwise = turns_clockwise,
      .turns_counterclockwise = turns_counterclockwise,
      .max_speed_clockwise = state.max_speed_clockwise,
      .max_speed_counterclockwise = state.max_speed_counterclockwise,
      .sampling = sampling,
  };
}

}  // namespace

void refresh_display(MeasurementState& state, Console& console) {
  PeriodicEvent& event = console.event;
  check_periodic_event(event);
  blank_field(console, DIRECTION_ROW);
  check_periodic_event(event);
  write_field(console, DIRECTION_ROW, state.direction_text);
  check_periodic_event(event);
  blank_field(console, CHANGES_TO_CLOCKWISE_ROW);
  check_periodic_event(event);
  write_field(console, CHANGES_TO_CLOCKWISE_ROW, state.changes_to_clockwise);
  check_periodic_event(event);
  blank_field(console, CHANGES_TO_COUNTERCLOCKWISE_ROW);
  check_periodic_event(event);
  write_field(console, CHANGES_TO_COUNTERCLOCKWISE_ROW, state.changes_to_counterclockwise);
  check_periodic_event(event);
  blank_field(console, CHANGES_TOTAL_ROW);
  check_periodic_event(event);
  write_field(console, CHANGES_TOTAL_ROW, state.changes_total);
  check_periodic_event(event);
  check_periodic_event(event);
  // The interval's pulses of the current direction only, so that the pulses of the other side
  // of a direction change never enter the speed.
  state.pulses_in_interval = state.direction_line == 0.0F
                                 ? state.pulses_clockwise_in_interval
                                 : state.pulses_counterclockwise_in_interval;
  check_periodic_event(event);
  const float speed = checked_interval_speed(console, state.pulses_in_interval, state.divisions);
  check_periodic_event(event);
  if (state.direction_line == 0.0F && state.max_speed_clockwise < speed) {
    state.max_speed_clockwise = speed;
  }
  if (state.direction_line == 1.0F && state.max_speed_counterclockwise < speed) {
    state.max_speed_counterclockwise = speed;
  }
  check_periodic_event(event);
  blank_field(console, SPEED_ROW);
  check_periodic_event(event);
  write_field(console, SPEED_ROW, speed);
  check_periodic_event(event);
  const SamplingFigures sampling = close_sampling_interval(state, console);
  state.pulses_clockwise_in_interval = 0.0F;
  state.pulses_counterclockwise_in_interval = 0.0F;
  // Counted at once, in the same step: a key read below may hand on no record of it.
  if (console.devices.log != nullptr) console.devices.log->interval_closed(sampling);
  check_periodic_event(event);
  const KeyText key = poll_key(console);
  if (key == "r") {
    throw RestartRequest{};
  }
  if (key == "f") {
    end_program(console);
  }
  check_periodic_event(event);
  blank_field(console, TURNS_CLOCKWISE_ROW);
  check_periodic_event(event);
  const float turns_clockwise = checked_floor_quotient(console, state.pulses_clockwise,
                                                       state.divisions, TURNS_CLOCKWISE_LOCATION);
  write_field(console, TURNS_CLOCKWISE_ROW, turns_clockwise);
  check_periodic_event(event);
  blank_field(console, TURNS_COUNTERCLOCKWISE_ROW);
  check_periodic_event(event);
  const float turns_counterclockwise = checked_floor_quotient(
      console, state.pulses_counterclockwise, state.divisions, TURNS_COUNTERCLOCKWISE_LOCATION);
  write_field(console, TURNS_COUNTERCLOCKWISE_ROW, turns_counterclockwise);
  check_periodic_event(event);
  blank_field(console, MAX_SPEED_CLOCKWISE_ROW);
  check_periodic_event(event);
  write_field(console, MAX_SPEED_CLOCKWISE_ROW, state.max_speed_clockwise);
  check_periodic_event(event);
  blank_field(console, MAX_SPEED_COUNTERCLOCKWISE_ROW);
  check_periodic_event(event);
  write_field(console, MAX_SPEED_COUNTERCLOCKWISE_ROW, state.max_speed_counterclockwise);
  check_periodic_event(event);
  set_colour(console, ELAPSED_COLOUR);
  check_periodic_event(event);
  move_cursor(console, ELAPSED_ROW, ELAPSED_LABEL_COLUMN);
  write_text(console, ELAPSED_LABEL);
  // Minutes from the monotonic clock, so that midnight and clock changes do not disturb them.
  const double elapsed_seconds = console.devices.clock.monotonic_seconds() - state.start_monotonic;
  write_number_line(console, static_cast<float>(std::floor(elapsed_seconds / 60.0)));
  // The log takes what this refresh showed in the same step: no new check point.
  if (console.devices.log != nullptr) {
    console.devices.log->record(shown_record(state, event, speed, turns_clockwise,
                                             turns_counterclockwise, elapsed_seconds, sampling));
  }
  // A sensor that failed for good ends the run once its last interval is logged.
  if (sampling.sensor_lost) {
    end_for_lost_sensor(console);
  }
}

}  // namespace kestuvan
