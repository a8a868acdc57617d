/*
 * Turns a script such as "7,23,then=fail=EIO" into a sensor that replays it.
 * parse_scripted_setting checks the text and collects samples, errors and the ending;
 * open_scripted_sensor then picks the plain sensor, or the failing one if an error occurs
 * anywhere. Both constructors keep a list that is never empty and set restart_ to 0 for a cycle or
 * to the last item otherwise.
 */
#include "platform/sensors/scripted_sensor.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <utility>

#include "platform/sensors/setting_items.h"

namespace kestuvan {
namespace {

struct FailureName {
  std::string_view name;
  int error_number;
};

// The failures a real source meets: a read error, the device unplugged or unbound, a busy line.
constexpr std::array FAILURES = {
    FailureName{"EIO", EIO},       FailureName{"ENODEV", ENODEV}, FailureName{"ENXIO", ENXIO},
    FailureName{"EAGAIN", EAGAIN}, FailureName{"EBUSY", EBUSY},
};

constexpr std::string_view FAIL_PREFIX = "fail=";

std::optional<std::uint8_t> parse_sample(std::string_view text) {
  const std::optional<std::uint32_t> value = parse_whole(text);
  // Checked before narrowing, so 256 is refused instead of becoming 0.
  if (!value || *value > 0xFF) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(*value);
}

ScriptItem parse_item(std::string_view text) {
  if (text.starts_with(FAIL_PREFIX)) {
    const std::string_view name = text.substr(FAIL_PREFIX.size());
    for (const FailureName& failure : FAILURES) {
      if (name == failure.name) {
        return ScriptItem{UNACCEPTED_SAMPLE, failure.error_number};
      }
    }
    wrong_item("failure", name, scripted_failure_names());
  }
  const std::optional<std::uint8_t> sample = parse_sample(text);
  if (!sample) {
    // The dereference below relies on wrong_item not returning.
    wrong_item("sample", text, "0 to 255, 0x00 to 0xFF, or fail=ERRNO");
  }
  return ScriptItem{*sample, 0};
}

// Puts an item in one number: a sample stays below 256, an error number sits above the low byte.
// Sample 23 is 23; error 5 is 1280, and its sample is left out.
std::uint32_t packed(ScriptItem item) {
  return item.error_number != 0 ? static_cast<std::uint32_t>(item.error_number) << 8U : item.sample;
}

}  // namespace

std::string scripted_failure_names() {
  std::string names;
  for (const FailureName& failure : FAILURES) {
    // Comparing addresses finds the last entry, giving "EIO, ENODEV, ENXIO, EAGAIN or EBUSY".
    if (!names.empty()) names += &failure == &FAILURES.back() ? " or " : ", ";
    names += failure.name;
  }
  return names;
}

ScriptedSetting parse_scripted_setting(std::string_view options) {
  ScriptedSetting scripted;
  // Set by cycle or then=, after which any further item is refused.
  bool ended = false;
  for_each_item(options, [&](std::string_view item) {
    if (ended) {
      wrong_item("item after the end", item, "nothing after cycle or then=V");
    }
    if (item == "cycle") {
      scripted.end = ScriptEnd::Cycle;
      ended = true;
    } else if (item.starts_with("then=")) {
      const std::string_view value = item.substr(5);
      // Tested first so that a bad sample is reported as a then value; a fail= value is left to
      // parse_item, which checks the name.
      if (!value.starts_with(FAIL_PREFIX) && !parse_sample(value)) {
        wrong_item("then", value, "a sample from 0 to 255 or fail=ERRNO");
      }
      scripted.has_fallback = true;
      scripted.fallback = parse_item(value);
      ended = true;
    } else {
      const ScriptItem read = parse_item(item);
      // Both lists grow together, so one index serves a read's sample and its error.
      scripted.samples.push_back(read.sample);
      scripted.errors.push_back(read.error_number);
    }
  });
  // A then= alone is a complete script, but cycle alone has nothing to repeat.
  if (scripted.samples.empty() && !scripted.has_fallback) {
    missing_item("sample", "at least one, e.g. scripted:7,23");
  }
  return scripted;
}

ScriptedSensor::ScriptedSensor(std::vector<std::uint8_t> samples, ScriptEnd end)
    : samples_(std::move(samples)) {
  // One item is the minimum, or size() - 1 below would wrap around.
  if (samples_.empty()) {
    samples_.push_back(UNACCEPTED_SAMPLE);
  }
  restart_ = end == ScriptEnd::Cycle ? 0 : samples_.size() - 1;
}

ScriptedSensor::ScriptedSensor(std::vector<std::uint8_t> samples, std::uint8_t fallback)
    : samples_(std::move(samples)) {
  // The fallback becomes the last item and restart_ points at it: 7,23 with a fallback gives
  // restart_ 2.
  samples_.push_back(fallback);
  restart_ = samples_.size() - 1;
}

FailingScriptedSensor::FailingScriptedSensor(const ScriptedSetting& setting) {
  for (std::size_t i = 0; i < setting.samples.size(); ++i) {
    // A shorter errors list is allowed; samples beyond it count as successful reads.
    const int error_number = i < setting.errors.size() ? setting.errors[i] : 0;
    items_.push_back(packed(ScriptItem{setting.samples[i], error_number}));
  }
  if (setting.has_fallback) {
    items_.push_back(packed(setting.fallback));
  }
  if (items_.empty()) {
    items_.push_back(UNACCEPTED_SAMPLE);
  }
  // A fallback takes precedence over Cycle.
  restart_ = setting.end == ScriptEnd::Cycle && !setting.has_fallback ? 0 : items_.size() - 1;
}

std::unique_ptr<SensorPort> open_scripted_sensor(const ScriptedSetting& setting) {
  const bool fails = setting.fallback.error_number != 0 ||
                     std::any_of(setting.errors.begin(), setting.errors.end(),
                                 [](int error_number) { return error_number != 0; });
  if (fails) {
    return std::make_unique<FailingScriptedSensor>(setting);
  }
  if (setting.has_fallback) {
    return std::make_unique<ScriptedSensor>(setting.samples, setting.fallback.sample);
  }
  return std::make_unique<ScriptedSensor>(setting.samples, setting.end);
}

}  // namespace kestuvan
