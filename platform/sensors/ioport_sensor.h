#pragma once
// The status register read straight from its I/O port (x86 only). Needs root or CAP_SYS_RAWIO
// for the grant; root is given up right after it.

#include <cstdint>

#include "console/devices.h"

namespace kestuvan {

class IoPortSensor final : public SensorPort {
 public:
  // Gets access to the one port, then gives up root; SetupError when either fails.
  explicit IoPortSensor(std::uint16_t address);
  ~IoPortSensor() override;
  IoPortSensor(const IoPortSensor&) = delete;
  IoPortSensor& operator=(const IoPortSensor&) = delete;

  std::uint8_t read_status_port() override;

 private:
  std::uint16_t address_;
};

}  // namespace kestuvan
