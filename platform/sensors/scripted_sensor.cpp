#include "platform/sensors/scripted_sensor.h"

#include <utility>

namespace kestuvan {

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
