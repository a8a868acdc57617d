#pragma once
// A serial port's modem-status inputs as the sensor: serial:DEVICE:DIRECTION,PULSE[,OPTIONS],
// each line one of cts, dsr, dcd, ri, with a leading `!` when it is inverted. One TIOCMGET per
// pass; the line discipline and the baud rate are left alone. Access: the `dialout` group.

#include <cstdint>
#include <string>
#include <string_view>

#include "console/devices.h"
#include "platform/io/owned_fd.h"
#include "platform/sensors/serial_calls.h"
#include "platform/sensors/status_byte.h"

namespace kestuvan {

struct ModemInput {
  int bit = 0;  // TIOCM_CTS, TIOCM_DSR, TIOCM_CAR or TIOCM_RNG
  bool inverted = false;
};

struct SerialSetting {
  std::string device;
  ModemInput direction;
  ModemInput pulse;
  int power = 0;  // outputs raised to feed the sensor: TIOCM_DTR, TIOCM_RTS or both
};

// OPTIONS as after "serial:"; SettingProblem when it is wrong.
SerialSetting parse_serial_setting(std::string_view options);

// E.g. "serial port /dev/ttyUSB0 direction cts, pulse !dsr".
std::string serial_description(const SerialSetting& setting);

// The status byte for the modem bits as TIOCMGET gives them.
constexpr std::uint8_t modem_status(const SerialSetting& setting, int bits) {
  const bool direction = ((bits & setting.direction.bit) != 0) != setting.direction.inverted;
  const bool pulse = ((bits & setting.pulse.bit) != 0) != setting.pulse.inverted;
  return sensor_status(direction, pulse);
}

class SerialSensor final : public SensorPort {
 public:
  // Opens the port for this program alone and raises the power outputs; SetupError, naming the
  // device and what to do, when that fails.
  SerialSensor(const SerialSetting& setting, SerialCalls& calls);

  // UNACCEPTED_SAMPLE when the read fails (the adapter was unplugged).
  std::uint8_t read_status_port() override;

 private:
  SerialSetting setting_;
  SerialCalls& calls_;
  OwnedFd fd_;
};

}  // namespace kestuvan
