/*
 * Parses the text after "gpio:" into a GpioSetting and describes a setting in words. The device
 * part becomes the chip, the first two list items become the direction and pulse lines, and later
 * items are options in any order. Only the text is checked here; whether the chip and lines exist
 * is found out when GpioSensor opens them.
 */
#include "platform/sensors/gpio_setting.h"

#include <optional>

#include "platform/sensors/setting_items.h"

namespace kestuvan {
namespace {

constexpr const char* GPIO_LINE = "a line offset or name, e.g. gpio:gpiochip0:17,27";
constexpr const char* GPIO_LINE_NAMES[] = {"direction line", "pulse line"};

// A repeated option replaces the earlier one: bias=pull-up,bias=disabled ends as disabled.
void parse_option(GpioSetting& gpio, std::string_view item) {
  const SettingOption option = split_option(item);
  // With a value, as in active-low=1, it falls through to the unknown option error.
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
      wrong_item("bias", option.value, "pull-up, pull-down or disabled");
    }
  } else if (option.name == "debounce") {
    // The digit test keeps out signs, spaces and numbers of more than nine digits before the
    // parse.
    const bool digits = !option.value.empty() && is_line_offset(option.value);
    const std::optional<std::uint32_t> value =
        digits ? parse_whole(option.value) : std::optional<std::uint32_t>();
    if (!value || *value > MOST_DEBOUNCE_MICROSECONDS) {
      wrong_item("debounce", option.value, "microseconds, a whole number from 0 to 1000000");
    }
    gpio.debounce_microseconds = *value;
  } else if (option.name == "mode") {
    if (option.value == "poll") {
      gpio.mode = GpioMode::Poll;
    } else if (option.value == "events") {
      gpio.mode = GpioMode::Events;
    } else {
      wrong_item("mode", option.value, "poll or events");
    }
  } else {
    wrong_item("option", item, "active-low, bias=..., debounce=... or mode=...");
  }
}

}  // namespace

bool is_line_offset(std::string_view line) {
  // Nine digits reach 999999999, which fits in 32 bits; find_line relies on this.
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
  if (!parts) missing_item("lines", "CHIP:DIRECTION,PULSE, e.g. gpio:gpiochip0:17,27");
  if (parts->device.empty()) missing_item("chip", "gpiochipN, a path or the chip's label");
  GpioSetting gpio;
  gpio.chip = std::string(parts->device);
  int position = 0;
  for_each_item(parts->list, [&](std::string_view item) {
    if (position < 2) {
      if (item.empty()) missing_item(GPIO_LINE_NAMES[position], GPIO_LINE);
      (position == 0 ? gpio.direction : gpio.pulse) = std::string(item);
    } else {
      parse_option(gpio, item);
    }
    ++position;
  });
  // The count of items is also the index of the first missing one: after "17" alone it is 1, the
  // pulse line.
  if (position < 2) missing_item(GPIO_LINE_NAMES[position], GPIO_LINE);
  // Compares text only; GpioSensor compares the offsets again once names are resolved.
  if (gpio.direction == gpio.pulse) {
    wrong_item("pulse line", gpio.pulse, "a line other than the direction line");
  }
  return gpio;
}

std::string gpio_description(const GpioSetting& setting) {
  std::string text =
      "GPIO " + setting.chip + " direction " + setting.direction + ", pulse " + setting.pulse;
  if (setting.active_low) {
    text += ", active-low";
  }
  // Auto and Events read the same here, as the mode granted is not known from the setting.
  if (setting.mode == GpioMode::Poll) {
    text += ", polled";
  }
  return text;
}

}  // namespace kestuvan
