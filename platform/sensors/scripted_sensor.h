#pragma once
// A sensor that returns given samples in order: for tests and benchmarks.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/devices.h"

namespace kestuvan {

// Matches none of the four accepted codes: what a port without a sensor reads.
inline constexpr std::uint8_t UNACCEPTED_SAMPLE = 0xFF;

enum class ScriptEnd : std::uint8_t { RepeatLast, Cycle };

struct ScriptedSetting {
  std::vector<std::uint8_t> samples;
  ScriptEnd end = ScriptEnd::RepeatLast;
  bool has_fallback = false;
  std::uint8_t fallback = UNACCEPTED_SAMPLE;
};

// `scripted:V,V,...[,cycle|,then=V]`, each V decimal or 0xHH.
ScriptedSetting parse_scripted_setting(std::string_view options);
inline std::string scripted_description(const ScriptedSetting&) { return "SCRIPTED samples"; }

class ScriptedSensor final : public SensorPort {
 public:
  // The samples in order, then the last one for ever (or from the first again with Cycle).
  // Without samples every read gives UNACCEPTED_SAMPLE.
  explicit ScriptedSensor(std::vector<std::uint8_t> samples, ScriptEnd end = ScriptEnd::RepeatLast);
  // The samples in order, then `fallback` for ever.
  ScriptedSensor(std::vector<std::uint8_t> samples, std::uint8_t fallback);

  std::uint8_t read_status_port() override {
    const std::uint8_t sample = samples_[next_];
    next_ = next_ + 1 == samples_.size() ? restart_ : next_ + 1;
    return sample;
  }

 private:
  std::vector<std::uint8_t> samples_;
  std::size_t next_ = 0;
  std::size_t restart_ = 0;  // where reading goes on after the last sample
};

}  // namespace kestuvan
