#pragma once
// The status register read straight from its I/O port (x86 only). Needs root or CAP_SYS_RAWIO
// for the grant; root is given up right after it.

#include <cstdint>
#include <string>
#include <string_view>

#include "console/devices.h"
#include "platform/sensors/ioport_calls.h"

namespace kestuvan {

// The status register of the PC's first parallel port, whose base is 0x378.
inline constexpr std::uint16_t STATUS_PORT = 0x379;

struct IoPortSetting {
  std::uint16_t address = STATUS_PORT;
};

// `ioport[:ADDRESS]`: OPTIONS is ADDRESS (decimal or 0x...), empty for STATUS_PORT.
IoPortSetting parse_ioport_setting(std::string_view options);
std::string ioport_description(const IoPortSetting& setting);

class IoPortSensor final : public SensorPort {
 public:
  // Gets access to the one port, then gives up root; SetupError when either fails. What the
  // run opens from outside (the log, a listening socket) is to be open before.
  explicit IoPortSensor(std::uint16_t address, IoPortCalls& calls = linux_ioport_calls());
  ~IoPortSensor() override;
  IoPortSensor(const IoPortSensor&) = delete;
  IoPortSensor& operator=(const IoPortSensor&) = delete;

  std::uint8_t read_status_port() override;

 private:
  std::uint16_t address_;
  IoPortCalls& calls_;
};

}  // namespace kestuvan
