/*
 * Turns the text after "ioport" into a port address and reads that one port as the status source.
 * The constructor checks that the machine has ports, gets the kernel's grant for the address and
 * then drops privileges; the order matters, since the grant needs the very privilege that the drop
 * takes away. Later reads go straight through the injected calls, and the destructor returns the
 * grant. A refused grant becomes a setup error whose advice depends on the errno and, for EPERM,
 * on the kernel's lockdown mode.
 */
#include "platform/sensors/ioport_sensor.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

#include "platform/io/setup_error.h"
#include "platform/sensors/ioport_calls.h"
#include "platform/sensors/privilege_drop.h"
#include "platform/sensors/setting_items.h"

namespace kestuvan {
namespace {

std::string port_name(std::uint16_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(address));
  return text;
}

}  // namespace

IoPortSetting parse_ioport_setting(std::string_view options) {
  if (options.empty()) {
    return IoPortSetting{STATUS_PORT};
  }
  const std::optional<std::uint32_t> address = parse_whole(options);
  // The range is checked on the 32-bit value, before the cast: 65536 would otherwise narrow to
  // port 0.
  if (!address || *address > std::numeric_limits<std::uint16_t>::max()) {
    wrong_item("address", options, "0x0 to 0xFFFF (decimal or 0x hex), e.g. ioport:0x379");
  }
  return IoPortSetting{static_cast<std::uint16_t>(*address)};
}

std::string ioport_description(const IoPortSetting& setting) {
  return "I/O port " + port_name(setting.address);
}

namespace {

// The active mode stands in brackets, e.g. "none [integrity] confidentiality".
std::string kernel_lockdown_mode() {
  std::ifstream file("/sys/kernel/security/lockdown");
  std::string line;
  // A file that cannot be read counts as no lockdown, so the caller falls back to the advice about
  // root and CAP_SYS_RAWIO.
  if (!std::getline(file, line)) {
    return {};
  }
  const auto open = line.find('[');
  const auto close = line.find(']', open);
  if (open == std::string::npos || close == std::string::npos) {
    return {};
  }
  // In "none [integrity] confidentiality" the brackets are at 5 and 15, so the 9 characters from 6
  // on are the mode.
  std::string mode = line.substr(open + 1, close - open - 1);
  return mode == "none" ? std::string() : mode;
}

}  // namespace

IoPortSensor::IoPortSensor(std::uint16_t address, IoPortCalls& calls)
    : address_(address), calls_(calls) {
  if (!calls_.machine_has_ports()) {
    throw SetupError("I/O port " + port_name(address_) +
                     ": raw port access exists only on x86; use KESTUVAN_SENSOR=parport or "
                     "KESTUVAN_SENSOR=simulated");
  }
  if (const int failure = calls_.grant(address_, true); failure != 0) {
    const int error = -failure;
    const std::string what = "I/O port " + port_name(address_) + ": ioperm";
    if (error == EPERM) {
      const std::string lockdown = kernel_lockdown_mode();
      if (!lockdown.empty()) {
        throw_setup_error(what, error,
                          "kernel lockdown (" + lockdown +
                              ") refuses raw port access to every user; use "
                              "KESTUVAN_SENSOR=parport (the ppdev driver) or "
                              "KESTUVAN_SENSOR=simulated");
      }
      throw_setup_error(what, error,
                        "raw port access needs root or CAP_SYS_RAWIO: run with sudo, or use "
                        "KESTUVAN_SENSOR=parport (the ppdev driver, no root) or "
                        "KESTUVAN_SENSOR=simulated");
    }
    if (error == ENOSYS) {
      throw_setup_error(what, error,
                        "this kernel is built without raw port access (CONFIG_X86_IOPL_IOPERM); "
                        "use KESTUVAN_SENSOR=parport (the ppdev driver) or "
                        "KESTUVAN_SENSOR=simulated");
    }
    throw_setup_error(what, error, "use KESTUVAN_SENSOR=parport or KESTUVAN_SENSOR=simulated");
  }
  try {
    drop_privileges();
  } catch (...) {
    // A constructor that throws gets no destructor call, so the grant is given back here before
    // the error goes on.
    calls_.grant(address_, false);
    throw;
  }
}

IoPortSensor::~IoPortSensor() {
  // Giving the grant back needs no privilege.
  calls_.grant(address_, false);
}

std::uint8_t IoPortSensor::read_status_port() { return calls_.read(address_); }

}  // namespace kestuvan
