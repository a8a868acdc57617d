/*
 * Reads two modem inputs of a serial port as status samples, one for each call. The constructor
 * opens and claims the port, raises the outputs that power the sensor and settles on one of two
 * modes. In counted mode the kernel's change counts are compared with those already taken, and the
 * changes are handed out one by one; with none waiting, a read sleeps for a bounded time on the
 * tick gate and the modem watch. In polled mode a read just takes the levels of the moment. A
 * failed read is noted in faults_ and gives UNACCEPTED_SAMPLE.
 */
#include "platform/sensors/serial_sensor.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/io/setting_text.h"
#include "platform/io/setup_error.h"
#include "platform/sensors/scripted_sensor.h"
#include "platform/sensors/setting_items.h"

namespace kestuvan {
namespace {

constexpr const char* MODEM_INPUT = "cts, dsr, dcd or ri (! inverts)";
constexpr const char* SERIAL_LINE_NAMES[] = {"direction line", "pulse line"};
constexpr const char* WITHOUT_ROTOR = "or run without the rotor (KESTUVAN_SENSOR=simulated)";

struct LineName {
  std::string_view name;
  int bit;
};
constexpr LineName INPUTS[] = {
    {"cts", TIOCM_CTS}, {"dsr", TIOCM_DSR}, {"dcd", TIOCM_CAR}, {"ri", TIOCM_RNG}};

// Takes off one "!" at most and compares exactly: "!cts" is CTS inverted, while "CTS" and "!!cts"
// match no input and give nullopt.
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

// The kernel's counts are signed; as unsigned numbers they go on by one where the signed ones
// wrap, from 2147483647 to 2147483648. A bit that is none of the three named gives the count of
// RI.
std::uint32_t line_count(const serial_icounter_struct& counts, int bit) {
  switch (bit) {
    case TIOCM_CTS:
      return static_cast<std::uint32_t>(counts.cts);
    case TIOCM_DSR:
      return static_cast<std::uint32_t>(counts.dsr);
    case TIOCM_CAR:
      return static_cast<std::uint32_t>(counts.dcd);
    default:
      return static_cast<std::uint32_t>(counts.rng);
  }
}

bool line_level(const ModemInput& input, int bits) {
  // The comparison works as an exclusive or: a raised line reads true, and an inverted one reads
  // true when it is not raised.
  return ((bits & input.bit) != 0) != input.inverted;
}

// The tries at a read of counts and levels that no change falls between.
constexpr int CONSISTENT_TRIES = 4;

}  // namespace

SerialSetting parse_serial_setting(std::string_view options) {
  const std::optional<DeviceAndList> parts = split_device(options);
  if (!parts) missing_item("lines", "DEVICE:DIRECTION,PULSE, e.g. serial:/dev/ttyUSB0:cts,dsr");
  if (parts->device.empty()) missing_item("device", "a serial device such as /dev/ttyUSB0");
  SerialSetting serial;
  serial.device = std::string(parts->device);
  // Counts the items seen: 0 is the direction line, 1 the pulse line, and from 2 on they are
  // options.
  int position = 0;
  for_each_item(parts->list, [&](std::string_view item) {
    if (position < 2) {
      const std::optional<ModemInput> input = parse_input(item);
      // Must not return for a bad item, since the line below reads *input.
      if (!input) wrong_item(SERIAL_LINE_NAMES[position], item, MODEM_INPUT);
      (position == 0 ? serial.direction : serial.pulse) = *input;
    } else {
      const SettingOption option = split_option(item);
      if (option.name != "power")
        wrong_item("option", item, "power=dtr, power=rts or power=dtr+rts");
      // Each power item assigns and does not add, so of "power=dtr,power=rts" only RTS remains;
      // both outputs need "dtr+rts".
      if (option.value == "dtr") {
        serial.power = TIOCM_DTR;
      } else if (option.value == "rts") {
        serial.power = TIOCM_RTS;
      } else if (option.value == "dtr+rts" || option.value == "rts+dtr") {
        serial.power = TIOCM_DTR | TIOCM_RTS;
      } else {
        wrong_item("power", option.value, "dtr, rts or dtr+rts");
      }
    }
    ++position;
  });
  // The count is also the index of the first line not given: after one item it is 1, the pulse
  // line.
  if (position < 2) missing_item(SERIAL_LINE_NAMES[position], MODEM_INPUT);
  // Only the bits are compared, so "cts,!cts" is refused as well: one input cannot give both
  // lines.
  if (serial.direction.bit == serial.pulse.bit) {
    wrong_item("pulse line", input_text(serial.pulse),
               "a modem input other than the direction line");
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
    // Chooses the advice by errno. Every case has to leave by its throw, as nothing else keeps it
    // from running into the next one or the negative fd from being taken for a descriptor.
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
  // Handed to the member before the checks that may throw: members already built are destroyed
  // when a constructor throws.
  fd_ = OwnedFd(fd);
  // Claims the port and also tests it: a file that is no terminal refuses this request.
  const int exclusive = calls.take_exclusive(fd_.get());
  if (exclusive < 0) {
    throw_setup_error(
        port_text(setting) + ": is not a serial port", -exclusive,
        "name a serial device such as /dev/ttyUSB0 or /dev/ttyS0, " + std::string(WITHOUT_ROTOR));
  }
  int bits = 0;
  // Only the success of the call counts here; the bits themselves are not used.
  const int lines = calls.modem_bits(fd_.get(), bits);
  if (lines < 0) {
    throw_setup_error(port_text(setting) + ": has no modem lines to read", -lines,
                      "use a serial port or adapter with CTS, DSR, DCD and RI (a pseudo-terminal "
                      "or a bare TX/RX adapter has none), " +
                          std::string(WITHOUT_ROTOR));
  }
  // Done before the first counts and levels are read below, because a sensor fed from these
  // outputs drives its lines only once it has power.
  if (setting.power != 0) {
    const int raised = calls.raise_outputs(fd_.get(), setting.power);
    if (raised < 0) {
      throw_setup_error(
          port_text(setting) + ": cannot raise the power outputs", -raised,
          "drop the power option if the sensor has its own supply, " + std::string(WITHOUT_ROTOR));
    }
  }
  // Set ahead of the early returns, since details() and failed() use it in both modes.
  kind_ = calls.port_kind(setting.device);
  // The UART's RI counter sees only the trailing edge of a ring: half the changes.
  if (setting.direction.bit == TIOCM_RNG || setting.pulse.bit == TIOCM_RNG) {
    // Leaves both counted_ and refused_error_ untouched, which is how details() comes to name RI
    // as the reason for polling.
    return;
  }
  std::uint32_t counts[2];
  bool levels[2];
  const int read = read_consistent(counts, levels);
  if (read < 0) {
    // No setup error: a port that refuses the counts still works by polling, and the errno is kept
    // for details().
    refused_error_ = -read;
    return;
  }
  counter_ = start_modem_counter(counts, levels);
  counted_ = true;
  // The gate and the watch are made in counted mode only; read_counted() uses both without a
  // check, so counted_ must not be set without them.
  gate_ = std::make_unique<TickGate>();
  watch_ =
      std::make_unique<ModemWatch>(calls, fd_.get(), setting.direction.bit | setting.pulse.bit);
}

std::string SerialSensor::details() const {
  std::string text;
  if (counted_) {
    text = kind_.usb ? "counted from the adapter's status packets" : "counted by the interrupt";
  } else if (refused_error_ != 0) {
    text.append("polled, TIOCGICOUNT refused (").append(std::strerror(refused_error_)).append(")");
  } else {
    text = "polled, RI is counted on one edge only";
  }
  text.append(kind_.usb ? ", USB adapter" : ", native UART");
  // The driver's name is the kernel's (sysfs); the title escapes any control byte anyway.
  if (!kind_.driver.empty()) {
    text.append(" (").append(kind_.driver).append(")");
  }
  return text;
}

std::uint8_t SerialSensor::read_status_port() { return counted_ ? read_counted() : read_polled(); }

std::uint8_t SerialSensor::failed(int error) {
  // EIO means a lost device only on a USB adapter; on a native UART it is noted as a failure of a
  // device still there.
  faults_.note(error, device_is_gone(error) || (error == EIO && kind_.usb));
  return UNACCEPTED_SAMPLE;
}

// Sees only the levels at the moment of the call: a line that changes and changes back between two
// reads leaves no trace.
std::uint8_t SerialSensor::read_polled() {
  int bits = 0;
  const int read = calls_.modem_bits(fd_.get(), bits);
  if (read < 0) {
    return failed(-read);
  }
  return modem_status(setting_, bits);
}

int SerialSensor::read_counts(std::uint32_t counts[2]) {
  serial_icounter_struct raw{};
  const int read = calls_.interrupt_counts(fd_.get(), raw);
  if (read < 0) {
    return read;
  }
  counts[0] = line_count(raw, setting_.direction.bit);
  counts[1] = line_count(raw, setting_.pulse.bit);
  return 0;
}

// Reads the levels between two reads of the counts and accepts them when the counts agree. If the
// counts go from 5 and 9 to 5 and 10, the pulse line changed around the read of the levels, which
// may then belong to either side, so the levels are read again.
int SerialSensor::read_consistent(std::uint32_t counts[2], bool levels[2]) {
  int read = read_counts(counts);
  for (int tries = 0; read == 0 && tries < CONSISTENT_TRIES; ++tries) {
    int bits = 0;
    read = calls_.modem_bits(fd_.get(), bits);
    if (read < 0) {
      return read;
    }
    levels[0] = line_level(setting_.direction, bits);
    levels[1] = line_level(setting_.pulse, bits);
    std::uint32_t after[2] = {0, 0};
    read = read_counts(after);
    if (read < 0 || (after[0] == counts[0] && after[1] == counts[1])) {
      return read;
    }
    // The later counts become the earlier ones of the next try, so each further try costs two
    // calls and not three.
    counts[0] = after[0];
    counts[1] = after[1];
  }
  // Still changing after every try: the counts of the latest read, the levels just before.
  return read;
}

// The count is read first; the levels only when it moved, so an idle pass costs one ioctl and
// the wait, and a tick's wake-up goes through once the changes counted by then are handed out.
// A change that falls between two waits of the watch is still counted, at the next change or
// tick.
std::uint8_t SerialSensor::read_counted() {
  long waited_ns = 0;
  for (;;) {
    // Changes already taken go out first, one for each call, before the kernel is asked again;
    // several that came together thus reach the caller as separate samples.
    if (modem_change_waiting(counter_)) {
      const std::uint8_t status = next_modem_status(counter_);
      // Relaxed is enough for a number read by itself: it announces no other data to the reader.
      losses_.store(counter_.losses, std::memory_order_relaxed);
      return status;
    }
    std::uint32_t counts[2];
    const int read = read_counts(counts);
    if (read < 0) {
      return failed(-read);
    }
    if (counts[0] != counter_.counts[0] || counts[1] != counter_.counts[1]) {
      bool levels[2];
      const int consistent = read_consistent(counts, levels);
      if (consistent < 0) {
        return failed(-consistent);
      }
      take_modem_counts(counter_, counts, levels);
      losses_.store(counter_.losses, std::memory_order_relaxed);
      // Back to the top to hand out the first change. Counts that moved without leaving one
      // waiting go on to the gate like an idle pass.
      if (modem_change_waiting(counter_)) {
        continue;
      }
    }
    // Two ways out without a change: a tick is let through, or the waiting time is used up. Both
    // repeat the present status, so a still rotor does not hold the caller for ever.
    if (gate_->let_through_before(NO_QUEUED_EDGE) || waited_ns >= SERIAL_PASS_WAIT_NS) {
      return counter_.status;
    }
    // While the watch runs, a change ends the wait through its descriptor, so one long wait will
    // do. Without it nothing announces a change, and the counts are read again after each short
    // period.
    const long step = watch_->watching() ? SERIAL_PASS_WAIT_NS : SERIAL_COUNT_PERIOD_NS;
    const int ready = calls_.wait(gate_->wake_fd(), watch_->change_fd(), step);
    // The sign is tested before the bits because a negative errno has bits set too: -22 &
    // SERIAL_CHANGE_READY is 2. A failed wait is no failed read; the loop just looks at the counts
    // again.
    if (ready > 0 && (ready & SERIAL_WAKE_READY) != 0) {
      gate_->clear_wake();
    }
    if (ready > 0 && (ready & SERIAL_CHANGE_READY) != 0) {
      watch_->clear();
    }
    // The whole step is added even when the wait ended early, so this limits the passes and does
    // not measure time.
    waited_ns += step;
  }
}

}  // namespace kestuvan
