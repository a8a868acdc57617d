#pragma once
// A serial port's modem-status inputs as the sensor: serial:DEVICE:DIRECTION,PULSE[,OPTIONS],
// each line one of cts, dsr, dcd, ri, with a leading `!` when it is inverted. Where the driver
// counts the line changes in its interrupt (TIOCGICOUNT), each pass reads the counts and hands
// out one sample per change, and with none it sleeps until a change (seen by a ModemWatch) or
// the tick; where it does not, one TIOCMGET per pass. The line discipline and the baud rate are
// left alone. Access: the `dialout` group.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "console/devices.h"
#include "platform/io/owned_fd.h"
#include "platform/sensors/modem_counts.h"
#include "platform/sensors/modem_watch.h"
#include "platform/sensors/read_faults.h"
#include "platform/sensors/sensor_details.h"
#include "platform/sensors/serial_calls.h"
#include "platform/sensors/status_byte.h"
#include "platform/timing/tick_gate.h"

namespace kestuvan {

struct ModemInput {
  int bit = 0;  // TIOCM_CTS, TIOCM_DSR, TIOCM_CAR or TIOCM_RNG
  bool inverted = false;
};

struct SerialSetting {
  std::string device;
  ModemInput direction;
  ModemInput pulse;
  int power = 0;  // outputs raised to feed the sensor: TIOCM_DTR, TIOCM_RTS or both
};

// OPTIONS as after "serial:"; SettingProblem when it is wrong.
SerialSetting parse_serial_setting(std::string_view options);

// E.g. "serial port /dev/ttyUSB0 direction cts, pulse !dsr".
std::string serial_description(const SerialSetting& setting);

// The status byte for the modem bits as TIOCMGET gives them.
constexpr std::uint8_t modem_status(const SerialSetting& setting, int bits) {
  const bool direction = ((bits & setting.direction.bit) != 0) != setting.direction.inverted;
  const bool pulse = ((bits & setting.pulse.bit) != 0) != setting.pulse.inverted;
  return sensor_status(direction, pulse);
}

// A pass with no change ends after one tick's worth of waiting, so that a check point is never
// further away than the tick.
inline constexpr long SERIAL_PASS_WAIT_NS = 54'925'000;
// Where the driver refuses to wait for a change, the sleep between two reads of the counts:
// the count sees every change whatever it is, so it sets only how late a change is handed out
// and how often a direction change shares a read with pulse changes.
inline constexpr long SERIAL_COUNT_PERIOD_NS = 1'000'000;

class SerialSensor final : public SensorPort, public SensorDetails {
 public:
  // Opens the port for this program alone and raises the power outputs; SetupError, naming the
  // device and what to do, when that fails.
  SerialSensor(const SerialSetting& setting, SerialCalls& calls);

  // Counted: the levels just after the next counted change, or after a wait that met none
  // (or a tick), the levels now. Polled: the levels now. UNACCEPTED_SAMPLE when the read fails
  // (the adapter was unplugged).
  std::uint8_t read_status_port() override;
  // Read from another thread than the pass: atomics the pass alone writes.
  std::uint64_t known_losses() override { return losses_.load(std::memory_order_relaxed); }
  SensorFault fault() override { return faults_.read(); }
  SampleKind sample_kind() const override {
    return counted_ ? SampleKind::Counted : SampleKind::Polled;
  }

  std::string details() const override;
  TickGate* tick_gate() override { return gate_.get(); }

  // Counted, and the driver waits for a change (else the counts are read every millisecond).
  bool waits_for_changes() const { return watch_ && watch_->watching(); }

 private:
  std::uint8_t read_polled();
  std::uint8_t read_counted();
  std::uint8_t failed(int error);
  // Counts and levels read together, the counts unchanged across the levels' read.
  int read_consistent(std::uint32_t counts[2], bool levels[2]);
  int read_counts(std::uint32_t counts[2]);

  SerialSetting setting_;
  SerialCalls& calls_;
  OwnedFd fd_;
  SerialPortKind kind_;
  bool counted_ = false;
  int refused_error_ = 0;  // errno of TIOCGICOUNT at the start, when it was refused
  std::unique_ptr<TickGate> gate_;
  std::unique_ptr<ModemWatch> watch_;  // after fd_, so that it ends before the port is closed
  ModemCounter counter_;
  ReadFaults faults_;
  std::atomic<std::uint64_t> losses_{0};
};

}  // namespace kestuvan
