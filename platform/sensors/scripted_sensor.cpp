#include "platform/sensors/scripted_sensor.h"

#include <optional>
#include <utility>

#include "platform/io/setting_text.h"
#include "platform/sensors/setting_items.h"

namespace kestuvan {
namespace {

std::optional<std::uint8_t> parse_sample(std::string_view text) {
  const std::optional<std::uint32_t> value = parse_whole(text);
  if (!value || *value > 0xFF) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(*value);
}

}  // namespace

ScriptedSetting parse_scripted_setting(std::string_view options) {
  ScriptedSetting scripted;
  bool ended = false;
  for_each_item(options, [&](std::string_view item) {
    if (ended) {
      setting_problem("`cycle` or `then=V` must be the last item");
    }
    if (item == "cycle") {
      scripted.end = ScriptEnd::Cycle;
      ended = true;
    } else if (item.starts_with("then=")) {
      const std::optional<std::uint8_t> fallback = parse_sample(item.substr(5));
      if (!fallback) {
        setting_problem("then= needs a sample from 0 to 255");
      }
      scripted.has_fallback = true;
      scripted.fallback = *fallback;
      ended = true;
    } else {
      const std::optional<std::uint8_t> sample = parse_sample(item);
      if (!sample) {
        setting_problem(quoted_setting(item) + " is not a sample from 0 to 255 (or 0x00 to 0xFF)");
      }
      scripted.samples.push_back(*sample);
    }
  });
  if (scripted.samples.empty() && !scripted.has_fallback) {
    setting_problem("scripted needs at least one sample");
  }
  return scripted;
}

ScriptedSensor::ScriptedSensor(std::vector<std::uint8_t> samples, ScriptEnd end)
    : samples_(std::move(samples)) {
  if (samples_.empty()) {
    samples_.push_back(UNACCEPTED_SAMPLE);
  }
  restart_ = end == ScriptEnd::Cycle ? 0 : samples_.size() - 1;
}

ScriptedSensor::ScriptedSensor(std::vector<std::uint8_t> samples, std::uint8_t fallback)
    : samples_(std::move(samples)) {
  samples_.push_back(fallback);
  restart_ = samples_.size() - 1;
}

}  // namespace kestuvan
