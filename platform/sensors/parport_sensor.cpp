#include "platform/sensors/parport_sensor.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/io/setup_error.h"
#include "platform/sensors/scripted_sensor.h"

namespace kestuvan {
namespace {

std::string what_to_do(int error) {
  switch (error) {
    case ENOENT:
      return "load the driver (sudo modprobe ppdev) or name the device "
             "(KESTUVAN_SENSOR=parport:/dev/parportN), or run without the rotor "
             "(KESTUVAN_SENSOR=simulated)";
    case EACCES:
    case EPERM:
      return "join the lp group (sudo usermod -aG lp $USER, then log in again), "
             "or run without the rotor (KESTUVAN_SENSOR=simulated)";
    case ENXIO:
    case ENODEV:
      return "no port behind the device: load the port driver (sudo modprobe parport_pc) "
             "or name another one (KESTUVAN_SENSOR=parport:/dev/parportN), "
             "or run without the rotor (KESTUVAN_SENSOR=simulated)";
    case EBUSY:
      return "another program or the printer driver holds the port: stop it "
             "(sudo modprobe -r lp), or run without the rotor (KESTUVAN_SENSOR=simulated)";
    default:
      return "check the device (KESTUVAN_SENSOR=parport:/dev/parportN), "
             "or run without the rotor (KESTUVAN_SENSOR=simulated)";
  }
}

[[noreturn]] void fail(const std::string& device, const char* step, int error) {
  throw_setup_error("parallel port " + device + ": " + step, error, what_to_do(error));
}

}  // namespace

ParportSetting parse_parport_setting(std::string_view options) {
  return ParportSetting{options.empty() ? std::string(DEFAULT_PARPORT_DEVICE)
                                        : std::string(options)};
}

std::string parport_description(const ParportSetting& setting) {
  return "parallel port " + setting.device;
}

ParportSensor::ParportSensor(std::string device)
    : device_(std::move(device)), fd_(::open(device_.c_str(), O_RDWR | O_CLOEXEC)) {
  if (!fd_) {
    fail(device_, "cannot open", errno);
  }
  // PPEXCL only takes effect before PPCLAIM.
  if (::ioctl(fd_.get(), PPEXCL) != 0) {
    fail(device_, "cannot take the port for this program only", errno);
  }
  if (::ioctl(fd_.get(), PPCLAIM) != 0) {
    fail(device_, "cannot claim the port", errno);
  }
}

// Only a constructed sensor has claimed the port; the descriptor closes after the release.
ParportSensor::~ParportSensor() { ::ioctl(fd_.get(), PPRELEASE); }

std::uint8_t ParportSensor::read_status_port() {
  unsigned char status = 0;
  if (::ioctl(fd_.get(), PPRSTATUS, &status) != 0) {
    return UNACCEPTED_SAMPLE;
  }
  return status;
}

}  // namespace kestuvan
