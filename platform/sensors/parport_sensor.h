#pragma once
// The parallel port's status register through the kernel's ppdev driver: no root needed,
// only read and write access to the device (the `lp` group on Debian).

#include <cstdint>
#include <string>

#include "console/devices.h"

namespace kestuvan {

inline constexpr const char* DEFAULT_PARPORT_DEVICE = "/dev/parport0";

class ParportSensor final : public SensorPort {
 public:
  // Opens and claims the port for this process alone; SetupError when that fails.
  explicit ParportSensor(std::string device);
  ~ParportSensor() override;
  ParportSensor(const ParportSensor&) = delete;
  ParportSensor& operator=(const ParportSensor&) = delete;

  // The raw status register; UNACCEPTED_SAMPLE when the read fails (the device went away).
  std::uint8_t read_status_port() override;

 private:
  void release();

  std::string device_;
  int fd_ = -1;
  bool claimed_ = false;
};

}  // namespace kestuvan
