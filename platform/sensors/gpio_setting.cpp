#include "platform/sensors/gpio_setting.h"

#include <optional>

#include "platform/io/setting_text.h"
#include "platform/sensors/setting_items.h"

namespace kestuvan {
namespace {

constexpr const char* GPIO_FORM =
    "gpio:CHIP:DIRECTION,PULSE[,active-low][,bias=pull-up|pull-down|disabled]"
    "[,debounce=MICROSECONDS][,mode=poll|events]";

void parse_option(GpioSetting& gpio, std::string_view item) {
  const SettingOption option = split_option(item);
  if (option.name == "active-low" && !option.has_value) {
    gpio.active_low = true;
  } else if (option.name == "bias") {
    if (option.value == "pull-up") {
      gpio.bias = GpioBias::PullUp;
    } else if (option.value == "pull-down") {
      gpio.bias = GpioBias::PullDown;
    } else if (option.value == "disabled") {
      gpio.bias = GpioBias::Disabled;
    } else {
      setting_problem("bias must be pull-up, pull-down or disabled");
    }
  } else if (option.name == "debounce") {
    const bool digits = !option.value.empty() && is_line_offset(option.value);
    const std::optional<std::uint32_t> value =
        digits ? parse_whole(option.value) : std::optional<std::uint32_t>();
    if (!value || *value > MOST_DEBOUNCE_MICROSECONDS) {
      setting_problem("debounce must be a whole number of microseconds from 0 to 1000000");
    }
    gpio.debounce_microseconds = *value;
  } else if (option.name == "mode") {
    if (option.value == "poll") {
      gpio.mode = GpioMode::Poll;
    } else if (option.value == "events") {
      gpio.mode = GpioMode::Events;
    } else {
      setting_problem("mode must be poll or events");
    }
  } else {
    setting_problem("unknown gpio option " + quoted_setting(item) + " (form: " + GPIO_FORM + ")");
  }
}

}  // namespace

bool is_line_offset(std::string_view line) {
  if (line.empty() || line.size() > 9) {
    return false;
  }
  for (const char c : line) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

GpioSetting parse_gpio_setting(std::string_view options) {
  const std::optional<DeviceAndList> parts = split_device(options);
  if (!parts || parts->device.empty()) {
    setting_problem(std::string("gpio needs a chip and two lines: ") + GPIO_FORM +
                    ", e.g. gpio:gpiochip0:17,27");
  }
  GpioSetting gpio;
  gpio.chip = std::string(parts->device);
  int position = 0;
  for_each_item(parts->list, [&](std::string_view item) {
    if (position < 2) {
      if (item.empty()) {
        setting_problem(
            "gpio needs the direction line and the pulse line, each an offset or a "
            "line name, e.g. gpio:gpiochip0:17,27");
      }
      (position == 0 ? gpio.direction : gpio.pulse) = std::string(item);
    } else {
      parse_option(gpio, item);
    }
    ++position;
  });
  if (position < 2) {
    setting_problem(
        "gpio needs the direction line and the pulse line, each an offset or a line "
        "name, e.g. gpio:gpiochip0:17,27");
  }
  if (gpio.direction == gpio.pulse) {
    setting_problem("the direction line and the pulse line must be two different lines");
  }
  return gpio;
}

std::string gpio_description(const GpioSetting& setting) {
  std::string text =
      "GPIO " + setting.chip + " direction " + setting.direction + ", pulse " + setting.pulse;
  if (setting.active_low) {
    text += ", active-low";
  }
  if (setting.mode == GpioMode::Poll) {
    text += ", polled";
  }
  return text;
}

}  // namespace kestuvan
