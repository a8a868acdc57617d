#include "platform/sensors/parport_sensor.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/sensors/scripted_sensor.h"
#include "platform/setup_error.h"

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

ParportSensor::ParportSensor(std::string device) : device_(std::move(device)) {
  fd_ = ::open(device_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) {
    fail(device_, "cannot open", errno);
  }
  // PPEXCL only takes effect before PPCLAIM.
  if (::ioctl(fd_, PPEXCL) != 0) {
    const int error = errno;
    release();
    fail(device_, "cannot take the port for this program only", error);
  }
  if (::ioctl(fd_, PPCLAIM) != 0) {
    const int error = errno;
    release();
    fail(device_, "cannot claim the port", error);
  }
  claimed_ = true;
}

ParportSensor::~ParportSensor() { release(); }

void ParportSensor::release() {
  if (claimed_) {
    ::ioctl(fd_, PPRELEASE);
    claimed_ = false;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

std::uint8_t ParportSensor::read_status_port() {
  unsigned char status = 0;
  if (::ioctl(fd_, PPRSTATUS, &status) != 0) {
    return UNACCEPTED_SAMPLE;
  }
  return status;
}

}  // namespace kestuvan
