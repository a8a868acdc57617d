#pragma once
// A rotor without hardware: the sample is a pure function of the time since the simulation
// started, so a test with its own clock knows every sample exactly.

#include <cstdint>
#include <string>
#include <string_view>

#include "console/devices.h"

namespace kestuvan {

struct SimulatedRotor {
  double turns_per_minute = 30.0;
  // Marks per turn: each mark passing the sensor changes the pulse line's level once.
  int marks = 12;
  // The rotor starts half-way between two marks, turns clockwise first and turns back after
  // every this many seconds, swinging over the same marks; 0: never.
  double reverse_seconds = 7.0;
  // The share of samples replaced by values that match none of the accepted codes.
  double noise = 0.0;
};

struct SimulatedSetting {
  SimulatedRotor rotor;
};

// `simulated[:rpm=R,marks=N,reverse=S,noise=F]`, each option optional.
SimulatedSetting parse_simulated_setting(std::string_view options);
std::string simulated_description(const SimulatedSetting& setting);

// The status byte `elapsed_seconds` after the start: 7, 15, 23 or 31 (direction on bit 3,
// pulse on bit 4), or with `noise` now and then an unaccepted value, chosen by a fixed hash of
// the time itself.
std::uint8_t simulated_sample(const SimulatedRotor& rotor, double elapsed_seconds);

class SimulatedSensor final : public SensorPort {
 public:
  // The simulation starts at the clock's reading now.
  SimulatedSensor(const SimulatedRotor& rotor, Clock& clock);

  std::uint8_t read_status_port() override {
    return simulated_sample(rotor_, clock_.monotonic_seconds() - start_seconds_);
  }

 private:
  SimulatedRotor rotor_;
  Clock& clock_;
  double start_seconds_;
};

}  // namespace kestuvan
