#pragma once
// The speed of one refresh interval in turns per minute of the interval's real length.

#include <cmath>
#include <cstdint>
#include <numeric>

#include "measurement/refresh_period.h"

namespace kestuvan {

// 60 s over the refresh period, 60 × TIMER_INPUT_HZ ÷ (REFRESH_TICKS × TIMER_COUNTS_PER_TICK),
// in lowest terms.
struct SpeedFactor {
  std::uint64_t numerator;
  std::uint64_t denominator;
};
constexpr SpeedFactor speed_factor() {
  const std::uint64_t above = 60 * TIMER_INPUT_HZ;
  const std::uint64_t below = std::uint64_t{REFRESH_TICKS} * TIMER_COUNTS_PER_TICK;
  const std::uint64_t common = std::gcd(above, below);
  return {above / common, below / common};
}
// Every speed, maximum and refused number of divisions is computed with exactly these two.
static_assert(speed_factor().numerator == 2982955 && speed_factor().denominator == 49152);
inline constexpr long double SPEED_NUMERATOR = speed_factor().numerator;
inline constexpr long double SPEED_DENOMINATOR = speed_factor().denominator;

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
