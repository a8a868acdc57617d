#pragma once
// The refresh period, from its one source: REFRESH_TICKS ticks of the PC timer
// (TIMER_INPUT_HZ, TIMER_COUNTS_PER_TICK). Everything else about it is derived here.

#include <cstdint>

#include "console/periodic_event.h"

namespace kestuvan {

inline constexpr std::uint32_t REFRESH_TICKS = 18;

// The whole seconds the periodic event is armed with; the event turns them back into ticks.
inline constexpr std::int32_t REFRESH_INTERVAL_SECONDS = static_cast<std::int32_t>(
    (std::uint64_t{REFRESH_TICKS} * TIMER_COUNTS_PER_TICK + TIMER_INPUT_HZ / 2) / TIMER_INPUT_HZ);
static_assert(seconds_to_ticks(REFRESH_INTERVAL_SECONDS) == REFRESH_TICKS,
              "the periodic event can be armed only with whole seconds");

// The period's real length in seconds, 0.98866.
inline constexpr double REFRESH_PERIOD_SECONDS =
    static_cast<double>(std::uint64_t{REFRESH_TICKS} * TIMER_COUNTS_PER_TICK) /
    static_cast<double>(TIMER_INPUT_HZ);

}  // namespace kestuvan
