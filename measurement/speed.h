#pragma once
// The speed of one refresh interval in turns per minute of the interval's real length.

#include <cmath>

namespace kestuvan {

// 60 s over one interval of 18 timer ticks of 65536 cycles at 1193182 Hz (0.98866 s):
// 60 × 1193182 ÷ 1179648 in lowest terms.
inline constexpr long double SPEED_NUMERATOR = 2982955.0L;
inline constexpr long double SPEED_DENOMINATOR = 49152.0L;

// pulses ÷ divisions × 2982955 ÷ 49152, each step with the 64-bit significand, rounded once to
// single; infinite or not a number where the result leaves single range or divisions is 0.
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
