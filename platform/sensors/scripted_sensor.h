#pragma once
// A sensor that returns given samples in order: for tests and benchmarks.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/devices.h"
#include "platform/sensors/read_faults.h"

namespace kestuvan {

// Matches none of the four accepted codes: what a port without a sensor reads.
inline constexpr std::uint8_t UNACCEPTED_SAMPLE = 0xFF;

enum class ScriptEnd : std::uint8_t { RepeatLast, Cycle };

// One read of the script: a register value, or a failed read with its errno.
struct ScriptItem {
  std::uint8_t sample = UNACCEPTED_SAMPLE;
  int error_number = 0;  // 0 for a read that succeeds
};

struct ScriptedSetting {
  std::vector<std::uint8_t> samples;
  std::vector<int> errors;  // beside each sample: its failure's errno, 0 for none
  ScriptEnd end = ScriptEnd::RepeatLast;
  bool has_fallback = false;
  ScriptItem fallback;
};

// `scripted:I,I,...[,cycle|,then=I]`, each I a sample (decimal or 0xHH) or fail=ERRNO.
ScriptedSetting parse_scripted_setting(std::string_view options);
inline std::string scripted_description(const ScriptedSetting&) { return "SCRIPTED samples"; }
// The errno names a script's failed read may give, as they are written in the setting.
std::string scripted_failure_names();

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
  // The script's reads are its samples: no time of their own, nothing between them.
  SampleKind sample_kind() const override { return SampleKind::Untimed; }

 private:
  std::vector<std::uint8_t> samples_;
  std::size_t next_ = 0;
  std::size_t restart_ = 0;  // where reading goes on after the last sample
};

// A script with failed reads among its samples: a source of its own, so that a script without
// them reads as cheaply as before.
class FailingScriptedSensor final : public SensorPort {
 public:
  explicit FailingScriptedSensor(const ScriptedSetting& setting);

  std::uint8_t read_status_port() override {
    const std::uint32_t item = items_[next_];
    next_ = next_ + 1 == items_.size() ? restart_ : next_ + 1;
    if (item > 0xFF) [[unlikely]] {
      const int error_number = static_cast<int>(item >> 8U);
      faults_.note(error_number, device_is_gone(error_number));
      return UNACCEPTED_SAMPLE;
    }
    return static_cast<std::uint8_t>(item);
  }
  SampleKind sample_kind() const override { return SampleKind::Untimed; }
  SensorFault fault() override { return faults_.read(); }

 private:
  // The sample in the low byte, a failure's errno above it.
  std::vector<std::uint32_t> items_;
  std::size_t next_ = 0;
  std::size_t restart_ = 0;
  ReadFaults faults_;
};

// The source of a parsed setting: a failing script only where it has a failed read.
std::unique_ptr<SensorPort> open_scripted_sensor(const ScriptedSetting& setting);

}  // namespace kestuvan
