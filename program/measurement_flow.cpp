/*
 * Runs the measurement without end: a set-up that asks for the rotor's divisions, then one pass
 * after another. Set-up, the passes and the periodic refresh share one MeasurementState and one
 * Console, and both the event and the counting step draw through refresh_display. A RestartRequest
 * thrown in set-up or in a pass unwinds to run_measurement, which disarms the event and starts
 * set-up again; other exceptions leave the function.
 */
#include "program/measurement_flow.h"

#include <cmath>
#include <limits>

#include "console/line_input.h"
#include "console/periodic_event.h"
#include "console/screen.h"
#include "display/refresh.h"
#include "display/static_screen.h"
#include "measurement/counting.h"
#include "measurement/refresh_record.h"
#include "measurement/sensor_decoding.h"
#include "measurement/speed.h"

namespace kestuvan {
namespace {

constexpr int PROMPT_ROW = 7;
constexpr int PROMPT_COLUMN = 1;

struct RefreshContext {
  MeasurementState* state;
  Console* console;
};

void refresh_from_event(void* context) {
  auto* refresh = static_cast<RefreshContext*>(context);
  refresh_display(*refresh->state, *refresh->console);
}

void set_up(MeasurementState& state, Console& console, RefreshContext& context) {
  PeriodicEvent& event = console.event;
  draw_static_screen(console);
  check_periodic_event(event);
  reset_measurement_state(state);
  check_periodic_event(event);
  set_colour(console, PROMPT_COLOUR);
  move_cursor(console, PROMPT_ROW, PROMPT_COLUMN);
  state.divisions = read_number_line(console, DIVISIONS_PROMPT, divisions_acceptable);
  check_periodic_event(event);
  // Armed only after the number is read, so this refresh is not running while the prompt waits and
  // finds divisions filled in.
  arm_periodic_event(event, REFRESH_INTERVAL_SECONDS, refresh_from_event, &context);
  check_periodic_event(event);
  state.start_monotonic = console.devices.clock.monotonic_seconds();
  // Sampling and the log are optional devices; a null pointer skips the step.
  if (console.devices.sampling != nullptr) {
    console.devices.sampling->begin_measurement(state.divisions);
  }
  if (console.devices.log != nullptr) {
    RefreshRecord start;
    start.kind = RefreshKind::Start;
    start.divisions = state.divisions;
    console.devices.log->record(start);
  }
}

}  // namespace

void measurement_pass(MeasurementState& state, Console& console) {
  PeriodicEvent& event = console.event;
  check_periodic_event(event);
  decode_sensor(state, console.devices.sensor, event);
  check_periodic_event(event);
  set_colour(console, VALUE_COLOUR);
  check_periodic_event(event);
  // Exactly 0 is clockwise, any other value counterclockwise. The text is set before
  // update_counters, whose callback can redraw within this same pass.
  state.direction_text = state.direction_line == 0.0F ? CLOCKWISE_TEXT : COUNTERCLOCKWISE_TEXT;
  check_periodic_event(event);
  update_counters(state, event,
                  [&console](MeasurementState& changed) { refresh_display(changed, console); });
}

void run_measurement(Console& console) {
  MeasurementState state;
  // Declared outside the loop because the armed event is given a pointer to it, which must stay
  // valid through all the passes.
  RefreshContext context{&state, &console};
  for (;;) {
    try {
      set_up(state, console, context);
      for (;;) {
        measurement_pass(state, console);
      }
    } catch (const RestartRequest&) {
      // Everything the "r" interrupted is abandoned; the event is off before set-up begins again.
      disarm_periodic_event(console.event);
    }
  }
}

}  // namespace kestuvan
