#pragma once
// The spine of the program: set-up, the endless sampling loop, restart and end.

#include <string_view>

#include "console/console.h"
#include "display/refresh.h"
#include "measurement/measurement_state.h"
#include "measurement/refresh_period.h"
#include "measurement/speed.h"

namespace kestuvan {

inline constexpr std::string_view DIVISIONS_PROMPT = "Inserire il numero di divisioni del rotore ";
inline constexpr int PROMPT_COLOUR = 6;
inline constexpr int VALUE_COLOUR = 4;

// One pass of the loop: decode, colour, direction text, counting rules.
void measurement_pass(MeasurementState& state, Console& console);

[[noreturn]] void run_measurement(Console& console);

}  // namespace kestuvan
