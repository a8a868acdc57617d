#pragma once
// The setting of the GPIO source: gpio:CHIP:DIRECTION,PULSE[,OPTIONS].

#include <cstdint>
#include <string>
#include <string_view>

namespace kestuvan {

enum class GpioMode : std::uint8_t { Auto, Poll, Events };
enum class GpioBias : std::uint8_t { AsIs, PullUp, PullDown, Disabled };

inline constexpr std::uint32_t MOST_DEBOUNCE_MICROSECONDS = 1000000;

struct GpioSetting {
  std::string chip;       // gpiochipN, a path, or the chip's label
  std::string direction;  // a line offset (decimal) or a line name
  std::string pulse;
  bool active_low = false;
  GpioBias bias = GpioBias::AsIs;
  std::uint32_t debounce_microseconds = 0;  // 0: none
  GpioMode mode = GpioMode::Auto;           // Auto: events where the chip detects edges
};

// OPTIONS as after "gpio:"; SettingProblem when it is wrong.
GpioSetting parse_gpio_setting(std::string_view options);

// E.g. "GPIO gpiochip0 direction 17, pulse 27, active-low, polled".
std::string gpio_description(const GpioSetting& setting);

// A line given by its offset: decimal digits only; otherwise it is a name.
bool is_line_offset(std::string_view line);

}  // namespace kestuvan
