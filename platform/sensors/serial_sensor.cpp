#include "platform/sensors/serial_sensor.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <optional>

#include "platform/io/setting_text.h"
#include "platform/io/setup_error.h"
#include "platform/sensors/scripted_sensor.h"
#include "platform/sensors/setting_items.h"

namespace kestuvan {
namespace {

constexpr const char* SERIAL_FORM =
    "serial:DEVICE:DIRECTION,PULSE[,power=dtr|rts|dtr+rts], lines cts, dsr, dcd or ri, "
    "! before an inverted one";
constexpr const char* WITHOUT_ROTOR = "or run without the rotor (KESTUVAN_SENSOR=simulated)";

struct LineName {
  std::string_view name;
  int bit;
};
constexpr LineName INPUTS[] = {
    {"cts", TIOCM_CTS}, {"dsr", TIOCM_DSR}, {"dcd", TIOCM_CAR}, {"ri", TIOCM_RNG}};

std::optional<ModemInput> parse_input(std::string_view text) {
  ModemInput input;
  if (text.starts_with('!')) {
    input.inverted = true;
    text.remove_prefix(1);
  }
  for (const LineName& line : INPUTS) {
    if (text == line.name) {
      input.bit = line.bit;
      return input;
    }
  }
  return std::nullopt;
}

std::string input_text(const ModemInput& input) {
  for (const LineName& line : INPUTS) {
    if (line.bit == input.bit) {
      std::string text(input.inverted ? "!" : "");
      return text.append(line.name);
    }
  }
  return "?";
}

std::string port_text(const SerialSetting& setting) {
  return "serial port " + quoted_setting(setting.device);
}

}  // namespace

SerialSetting parse_serial_setting(std::string_view options) {
  const std::optional<DeviceAndList> parts = split_device(options);
  if (!parts || parts->device.empty()) {
    setting_problem(std::string("serial needs a device and two lines: ") + SERIAL_FORM +
                    ", e.g. serial:/dev/ttyUSB0:cts,dsr");
  }
  SerialSetting serial;
  serial.device = std::string(parts->device);
  int position = 0;
  for_each_item(parts->list, [&](std::string_view item) {
    if (position < 2) {
      const std::optional<ModemInput> input = parse_input(item);
      if (!input) {
        setting_problem(quoted_setting(item) + " is not a modem input: " + SERIAL_FORM);
      }
      (position == 0 ? serial.direction : serial.pulse) = *input;
    } else {
      const SettingOption option = split_option(item);
      if (option.name != "power") {
        setting_problem("unknown serial option " + quoted_setting(item) + " (form: " + SERIAL_FORM +
                        ")");
      }
      if (option.value == "dtr") {
        serial.power = TIOCM_DTR;
      } else if (option.value == "rts") {
        serial.power = TIOCM_RTS;
      } else if (option.value == "dtr+rts" || option.value == "rts+dtr") {
        serial.power = TIOCM_DTR | TIOCM_RTS;
      } else {
        setting_problem("power must be dtr, rts or dtr+rts");
      }
    }
    ++position;
  });
  if (position < 2) {
    setting_problem(std::string("serial needs the direction line and the pulse line: ") +
                    SERIAL_FORM + ", e.g. serial:/dev/ttyUSB0:cts,dsr");
  }
  if (serial.direction.bit == serial.pulse.bit) {
    setting_problem("the direction line and the pulse line must be two different modem inputs");
  }
  return serial;
}

std::string serial_description(const SerialSetting& setting) {
  return "serial port " + setting.device + " direction " + input_text(setting.direction) +
         ", pulse " + input_text(setting.pulse);
}

SerialSensor::SerialSensor(const SerialSetting& setting, SerialCalls& calls)
    : setting_(setting), calls_(calls) {
  const int fd = calls.open_port(setting.device);
  if (fd < 0) {
    const int error = -fd;
    const std::string what = port_text(setting) + ": cannot open";
    switch (error) {
      case EACCES:
      case EPERM:
        throw_setup_error(what, error,
                          "join the dialout group (sudo usermod -aG dialout $USER, then log in "
                          "again), " +
                              std::string(WITHOUT_ROTOR));
      case EBUSY:
        throw_setup_error(what, error,
                          "another program holds the port for itself (a terminal program, "
                          "ModemManager): stop it, " +
                              std::string(WITHOUT_ROTOR));
      case ENOENT:
      case ENXIO:
      case ENODEV:
        throw_setup_error(what, error,
                          "plug the adapter in or name the device (ls /dev/ttyUSB* /dev/ttyACM* "
                          "/dev/ttyS* /dev/serial/by-id), " +
                              std::string(WITHOUT_ROTOR));
      default:
        throw_setup_error(what, error, "check the device, " + std::string(WITHOUT_ROTOR));
    }
  }
  fd_ = OwnedFd(fd);
  const int exclusive = calls.take_exclusive(fd_.get());
  if (exclusive < 0) {
    throw_setup_error(
        port_text(setting) + ": is not a serial port", -exclusive,
        "name a serial device such as /dev/ttyUSB0 or /dev/ttyS0, " + std::string(WITHOUT_ROTOR));
  }
  int bits = 0;
  const int lines = calls.modem_bits(fd_.get(), bits);
  if (lines < 0) {
    throw_setup_error(port_text(setting) + ": has no modem lines to read", -lines,
                      "use a serial port or adapter with CTS, DSR, DCD and RI (a pseudo-terminal "
                      "or a bare TX/RX adapter has none), " +
                          std::string(WITHOUT_ROTOR));
  }
  if (setting.power != 0) {
    const int raised = calls.raise_outputs(fd_.get(), setting.power);
    if (raised < 0) {
      throw_setup_error(
          port_text(setting) + ": cannot raise the power outputs", -raised,
          "drop the power option if the sensor has its own supply, " + std::string(WITHOUT_ROTOR));
    }
  }
}

std::uint8_t SerialSensor::read_status_port() {
  int bits = 0;
  if (calls_.modem_bits(fd_.get(), bits) < 0) {
    return UNACCEPTED_SAMPLE;
  }
  return modem_status(setting_, bits);
}

}  // namespace kestuvan
