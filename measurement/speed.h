#pragma once
// The speed of one refresh interval in turns per minute of the interval's real length.

#include <cmath>
#include <cstdint>
#include <numeric>

#include "measurement/refresh_period.h"

namespace kestuvan {

// 60 s over the refresh period: 60 × TIMER_INPUT_HZ ÷ (REFRESH_TICKS × TIMER_COUNTS_PER_TICK),
// in lowest terms.
inline constexpr std::uint64_t SPEED_FACTOR_ABOVE = 60 * TIMER_INPUT_HZ;
inline constexpr std::uint64_t SPEED_FACTOR_BELOW = REFRESH_TICKS * TIMER_COUNTS_PER_TICK;
inline constexpr std::uint64_t SPEED_FACTOR_COMMON =
    std::gcd(SPEED_FACTOR_ABOVE, SPEED_FACTOR_BELOW);
inline constexpr long double SPEED_NUMERATOR =
    static_cast<long double>(SPEED_FACTOR_ABOVE / SPEED_FACTOR_COMMON);
inline constexpr long double SPEED_DENOMINATOR =
    static_cast<long double>(SPEED_FACTOR_BELOW / SPEED_FACTOR_COMMON);
// Every speed, maximum and refused number of divisions is computed with these two exactly.
static_assert(SPEED_NUMERATOR == 2982955.0L && SPEED_DENOMINATOR == 49152.0L);

// pulses ÷ divisions × SPEED_NUMERATOR ÷ SPEED_DENOMINATOR, each step with the 64-bit
// significand, rounded once to single; infinite or not a number where the result leaves single
// range or divisions is 0.
inline float interval_speed(float pulses, float divisions) {
  return static_cast<float>(static_cast<long double>(pulses) / divisions * SPEED_NUMERATOR /
                            SPEED_DENOMINATOR);
}

// The most pulses a count can hold.
inline constexpr long double MOST_PULSES = 16777216.0L;

// A number of divisions with which no speed or turn count can leave single range.
inline bool divisions_acceptable(float divisions) {
  if (!(divisions > 0.0F) || std::isinf(divisions)) {
    return false;
  }
  // The largest speed an interval could show, with the speed's own factor first.
  const auto largest_speed =
      static_cast<float>(MOST_PULSES * SPEED_NUMERATOR / SPEED_DENOMINATOR / divisions);
  return !std::isinf(largest_speed);
}

}  // namespace kestuvan
