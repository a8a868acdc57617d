#pragma once
// Which sensor the program reads, chosen by the environment variable KESTUVAN_SENSOR:
//   parport[:DEVICE]     the ppdev driver, default /dev/parport0 (also the empty setting)
//   ioport[:ADDRESS]     raw port I/O, x86 only, default 0x379; root is given up after ioperm
//   simulated[:OPTIONS]  a rotor without hardware; OPTIONS comma separated, each optional:
//                        rpm=R (turns per minute, default 30), marks=N (pulse-line changes per
//                        turn, default 12), reverse=S (seconds between reversals, 0 never,
//                        default 7), noise=F (share of unaccepted samples, default 0)
//   scripted:V,V,...     the given samples in order (decimal or 0xHH), then the last for ever;
//                        a last item `cycle` starts again from the first, `then=V` gives V

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "console/devices.h"
#include "platform/sensors/scripted_sensor.h"
#include "platform/sensors/simulated_sensor.h"

namespace kestuvan {

inline constexpr const char* SENSOR_VARIABLE = "KESTUVAN_SENSOR";

struct ParportSetting {
  std::string device;
};

struct IoPortSetting {
  std::uint16_t address = 0;
};

struct SimulatedSetting {
  SimulatedRotor rotor;
};

struct ScriptedSetting {
  std::vector<std::uint8_t> samples;
  ScriptEnd end = ScriptEnd::RepeatLast;
  bool has_fallback = false;
  std::uint8_t fallback = UNACCEPTED_SAMPLE;
};

using SensorSetting =
    std::variant<ParportSetting, IoPortSetting, SimulatedSetting, ScriptedSetting>;

// The value of KESTUVAN_SENSOR; empty when it is not set.
std::string sensor_setting_from_environment();

// SetupError, naming what is accepted, for a setting that is not one of the above.
SensorSetting parse_sensor_setting(std::string_view setting);

// SetupError for a bad setting or a device that cannot be opened.
std::unique_ptr<SensorPort> open_sensor(std::string_view setting, Clock& clock);

// Short text for a title bar, e.g. "parallel port /dev/parport0".
std::string sensor_description(std::string_view setting);

}  // namespace kestuvan
