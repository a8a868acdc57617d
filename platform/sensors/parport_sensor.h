#pragma once
// The parallel port's status register through the kernel's ppdev driver: no root needed,
// only read and write access to the device (the `lp` group on Debian).

#include <cstdint>
#include <string>
#include <string_view>

#include "console/devices.h"
#include "platform/io/owned_fd.h"
#include "platform/sensors/parport_calls.h"
#include "platform/sensors/read_faults.h"

namespace kestuvan {

inline constexpr const char* DEFAULT_PARPORT_DEVICE = "/dev/parport0";

struct ParportSetting {
  std::string device;
};

// `parport[:DEVICE]`: OPTIONS is DEVICE, empty for the default.
ParportSetting parse_parport_setting(std::string_view options);
std::string parport_description(const ParportSetting& setting);

class ParportSensor final : public SensorPort {
 public:
  // Opens and claims the port for this process alone; SetupError when that fails.
  explicit ParportSensor(std::string device, ParportCalls& calls = linux_parport_calls());
  ~ParportSensor() override;
  ParportSensor(const ParportSensor&) = delete;
  ParportSensor& operator=(const ParportSensor&) = delete;

  // The raw status register; UNACCEPTED_SAMPLE when the read fails (the device went away).
  std::uint8_t read_status_port() override;
  SensorFault fault() override { return faults_.read(); }

 private:
  std::string device_;
  ParportCalls& calls_;
  ReadFaults faults_;
  OwnedFd fd_;
};

}  // namespace kestuvan
