#pragma once
// The refresh: values into their fields, speeds, maxima, turns, elapsed minutes,
// and the operator's command keys.

#include <string_view>

#include "measurement/measurement_state.h"

namespace kestuvan {

struct Console;

inline constexpr int VALUE_COLUMN = 60;
inline constexpr std::string_view BLANK_FIELD = "             ";
inline constexpr std::string_view ELAPSED_LABEL = "Minuti trascorsi :";
inline constexpr int ELAPSED_ROW = 27;
inline constexpr int ELAPSED_LABEL_COLUMN = 52;
inline constexpr int ELAPSED_COLOUR = 9;

// Raised by the refresh on "r"; unwinds everything the refresh interrupted.
struct RestartRequest {};

void refresh_display(MeasurementState& state, Console& console);

}  // namespace kestuvan
