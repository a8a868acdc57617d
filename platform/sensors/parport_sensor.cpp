/*
 * Reads the parallel port's status through a device that it holds exclusively for its lifetime.
 * The constructor opens the device, asks for exclusive use and claims the port, and a failure at
 * any step throws a setup error with advice chosen by errno. Once running, a failed read no longer
 * throws: it is noted in the fault record that fault() reports, and a marker sample takes the
 * place of the status. The destructor releases the claim.
 */
#include "platform/sensors/parport_sensor.h"

#include <cerrno>
#include <utility>

#include "platform/io/setting_text.h"
#include "platform/io/setup_error.h"
#include "platform/sensors/scripted_sensor.h"

namespace kestuvan {
namespace {

// The advice follows the errno alone, whichever step failed, so each text has to make sense for
// open, exclusive use and claim alike.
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

// Takes the positive errno, which is why the callers negate the result of the failed call.
[[noreturn]] void fail(const std::string& device, const char* step, int error) {
  throw_setup_error("parallel port " + quoted_setting(device) + ": " + step, error,
                    what_to_do(error));
}

}  // namespace

ParportSetting parse_parport_setting(std::string_view options) {
  return ParportSetting{options.empty() ? std::string(DEFAULT_PARPORT_DEVICE)
                                        : std::string(options)};
}

std::string parport_description(const ParportSetting& setting) {
  return "parallel port " + setting.device;
}

ParportSensor::ParportSensor(std::string device, ParportCalls& calls)
    : device_(std::move(device)), calls_(calls) {
  const int fd = calls_.open_port(device_);
  if (fd < 0) {
    fail(device_, "cannot open", -fd);
  }
  // From here on the member owns the descriptor: when a later step throws, the destructor does not
  // run, but the members already built are still destroyed.
  fd_ = OwnedFd(fd);
  // PPEXCL only takes effect before PPCLAIM.
  const int exclusive = calls_.take_exclusive(fd_.get());
  if (exclusive < 0) {
    fail(device_, "cannot take the port for this program only", -exclusive);
  }
  const int claimed = calls_.claim(fd_.get());
  if (claimed < 0) {
    fail(device_, "cannot claim the port", -claimed);
  }
}

// Only a constructed sensor has claimed the port; the descriptor closes after the release.
ParportSensor::~ParportSensor() { calls_.release(fd_.get()); }

std::uint8_t ParportSensor::read_status_port() {
  std::uint8_t status = 0;
  const int read = calls_.read_status(fd_.get(), status);
  if (read < 0) {
    // The returned byte has no room for an error, so the errno is kept here, along with whether it
    // means that the device is gone.
    faults_.note(-read, device_is_gone(-read));
    // After a failed read the status can hold 0, which would pass for a real register value, so it
    // is not returned.
    return UNACCEPTED_SAMPLE;
  }
  return status;
}

}  // namespace kestuvan
