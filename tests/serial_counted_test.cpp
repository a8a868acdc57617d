// The serial source where the UART counts the line changes in its interrupt: a sample per
// counted change, narrow pulses included, a wait for a change or the tick between, and the
// end of that wait.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "console/periodic_event.h"
#include "fake_serial_port.h"
#include "platform/sensors/modem_counts.h"
#include "platform/sensors/scripted_sensor.h"
#include "platform/sensors/sensor_setup.h"
#include "platform/sensors/serial_sensor.h"

namespace kestuvan {
namespace {

constexpr std::uint8_t CW_LOW = 7, CCW_LOW = 15, CW_HIGH = 23, CCW_HIGH = 31;

TEST(ModemCounts, ChangesOnOneLineAreHandedOutInOrderBothLinesMakeLosses) {
  const struct {
    const char* what;
    std::uint32_t counts[2];
    bool levels[2];
    std::vector<int> statuses;
    std::uint64_t losses;
  } cases[] = {
      {"nothing changed", {10, 20}, {false, false}, {}, 0},
      {"one pulse change", {10, 21}, {false, true}, {CW_HIGH}, 0},
      {"two narrow pulses", {10, 24}, {false, false}, {CW_HIGH, CW_LOW, CW_HIGH, CW_LOW}, 0},
      {"a direction change only", {11, 20}, {true, false}, {CCW_LOW}, 0},
      {"both lines: the pulse changes cannot be placed",
       {11, 23},
       {true, true},
       {CCW_LOW, CCW_HIGH},
       3},
      {"a count that disagrees with the level", {10, 22}, {false, true}, {CW_HIGH}, 1},
      {"the counters wrap", {10, 1}, {false, true}, {CW_HIGH, CW_LOW, CW_HIGH}, 0},
  };
  for (const auto& c : cases) {
    const std::uint32_t start_counts[2] = {10, c.counts[1] == 1 ? 0xFFFFFFFEU : 20};
    const bool start_levels[2] = {false, false};
    ModemCounter counter = start_modem_counter(start_counts, start_levels);
    take_modem_counts(counter, c.counts, c.levels);
    std::vector<int> statuses;
    while (modem_change_waiting(counter)) statuses.push_back(next_modem_status(counter));
    EXPECT_EQ(statuses, c.statuses) << c.what;
    EXPECT_EQ(counter.losses, c.losses) << c.what;
    EXPECT_EQ(counter.levels[0], c.levels[0]) << c.what;
    EXPECT_EQ(counter.levels[1], c.levels[1]) << c.what;
  }
}

SerialSetting serial(std::string_view options) { return parse_serial_setting(options); }

struct CountedPort : ::testing::Test {
  FakeSerialCalls calls;
  CountedPort() { calls.make_uart(); }
};

TEST_F(CountedPort, PulsesNarrowerThanTheSleepAreAllCounted) {
  SerialSensor sensor(serial("/dev/ttyUSB0:cts,dsr"), calls);
  EXPECT_EQ(sensor.sample_kind(), SampleKind::Counted);
  EXPECT_EQ(opened_sensor_description("serial:/dev/ttyUSB0:cts,dsr", sensor),
            "serial port /dev/ttyUSB0 direction cts, pulse dsr, counted by the interrupt, "
            "native UART (serial8250)");
  // 100 pulses during each sleep, none of them seen by the bits.
  calls.while_waiting = [&] {
    for (int i = 0; i < 100; ++i) calls.narrow_pulse(TIOCM_DSR);
  };
  int changes = 0;
  int previous = sensor.read_status_port();  // the first sleep, then the first of its changes
  changes += previous != CW_LOW ? 1 : 0;
  while (calls.waits < 10) {
    const int status = sensor.read_status_port();
    changes += status != previous ? 1 : 0;
    previous = status;
  }
  // The tenth sleep's pulses are read by the pass after it.
  EXPECT_EQ(changes, 9 * 200 + 1);
  EXPECT_EQ(sensor.known_losses(), 0U);
  const int polled_reads = calls.modem_reads;
  calls.while_waiting = nullptr;
  for (int i = 0; i < 300; ++i) sensor.read_status_port();
  EXPECT_EQ(calls.modem_reads - polled_reads, 0) << "the levels are read only when a count moved";
}

TEST_F(CountedPort, AnIdlePassSleepsAndTheTickWakesIt) {
  SerialSensor sensor(serial("/dev/ttyUSB0:cts,dsr"), calls);
  PeriodicEvent event;
  event.interval_ticks.store(1);
  event.countdown_ticks.store(1);
  event.counting.store(true);
  TickGate& gate = *sensor_tick_gate(sensor);
  gate.open(event, 0);
  calls.while_waiting = [&] {
    calls.change(TIOCM_DSR);
    gate.raise(1);
  };
  // The change counted by the tick's wake-up comes first, then the tick goes through.
  EXPECT_EQ(sensor.read_status_port(), CW_HIGH);
  EXPECT_EQ(event.due.load(), 0);
  EXPECT_EQ(sensor.read_status_port(), CW_HIGH);
  EXPECT_EQ(event.due.load(), 1);
  EXPECT_EQ(calls.waits, 1);
}

// The thread in the wait for a change: until the watch's wait has begun, a change or a wake-up
// could be taken before it and say nothing.
void until_waiting_for_a_change(const FakeSerialCalls& calls, int waits) {
  while (calls.change_waits.load() < waits) std::this_thread::yield();
}

TEST_F(CountedPort, AnIdlePassSleepsUntilAChangeWakesIt) {
  SerialSensor sensor(serial("/dev/ttyUSB0:cts,dsr"), calls);
  EXPECT_TRUE(sensor.waits_for_changes());
  calls.real_sleep = true;
  until_waiting_for_a_change(calls, 1);
  calls.while_waiting = [&] { calls.change(TIOCM_DSR); };
  EXPECT_EQ(sensor.read_status_port(), CW_HIGH);
  EXPECT_EQ(calls.last_ready, SERIAL_CHANGE_READY);  // not the timeout: the change woke it
  EXPECT_EQ(calls.waits, 1);
  // No change: one wait of a tick ends the pass, with the levels unchanged.
  until_waiting_for_a_change(calls, 2);
  calls.real_sleep = false;
  calls.while_waiting = nullptr;
  const int waits = calls.waits;
  EXPECT_EQ(sensor.read_status_port(), CW_HIGH);
  EXPECT_EQ(calls.waits - waits, 1);
}

TEST_F(CountedPort, TheWaitForAChangeEndsWithTheSource) {
  auto sensor = std::make_unique<SerialSensor>(serial("/dev/ttyUSB0:cts,dsr"), calls);
  until_waiting_for_a_change(calls, 1);
  sensor.reset();  // returns only once the thread in the wait has ended
  EXPECT_GE(calls.change_wait_wakes.load(), 1);
  EXPECT_EQ(calls.change_waits.load(), 1);  // woken by the end, it did not wait again
}

TEST_F(CountedPort, WhereTheDriverCannotWaitForAChangeTheCountsAreReadEveryMillisecond) {
  calls.change_wait_error = ENOTTY;
  SerialSensor sensor(serial("/dev/ttyUSB0:cts,dsr"), calls);
  while (sensor.waits_for_changes()) std::this_thread::yield();
  EXPECT_EQ(sensor.read_status_port(), CW_LOW);
  EXPECT_EQ(calls.waits, SERIAL_PASS_WAIT_NS / SERIAL_COUNT_PERIOD_NS + 1);
  calls.while_waiting = [&] { calls.narrow_pulse(TIOCM_DSR); };
  EXPECT_EQ(sensor.read_status_port(), CW_HIGH);
  EXPECT_EQ(sensor.read_status_port(), CW_LOW);
  EXPECT_EQ(sensor.known_losses(), 0U);
}

TEST_F(CountedPort, ADirectionChangeBetweenTwoReadsMakesThePulseChangesLosses) {
  SerialSensor sensor(serial("/dev/ttyUSB0:cts,dsr"), calls);
  calls.change(TIOCM_DSR);
  calls.change(TIOCM_CTS);
  calls.narrow_pulse(TIOCM_DSR);
  EXPECT_EQ(sensor.read_status_port(), CCW_LOW);
  EXPECT_EQ(sensor.read_status_port(), CCW_HIGH);
  EXPECT_EQ(sensor.known_losses(), 3U);
}

TEST(SerialSensorKinds, WhereTheCountIsRefusedOrCannotServeThePortIsPolledAndSaysWhy) {
  const struct {
    bool uart;
    const char* setting;
    SampleKind kind;
    const char* details;
  } cases[] = {
      {false, "/dev/ttyUSB0:cts,dsr", SampleKind::Polled,
       "polled, TIOCGICOUNT refused (Invalid argument), USB adapter (ftdi_sio)"},
      {true, "/dev/ttyUSB0:cts,ri", SampleKind::Polled,
       "polled, RI is counted on one edge only, native UART (serial8250)"},
      {true, "/dev/ttyUSB0:dcd,!cts", SampleKind::Counted,
       "counted by the interrupt, native UART (serial8250)"},
  };
  for (const auto& c : cases) {
    FakeSerialCalls calls;
    if (c.uart) calls.make_uart();
    SerialSensor sensor(serial(c.setting), calls);
    EXPECT_EQ(sensor.sample_kind(), c.kind) << c.setting;
    EXPECT_EQ(sensor.details(), c.details) << c.setting;
    EXPECT_EQ(sensor_tick_gate(sensor) != nullptr, c.kind == SampleKind::Counted) << c.setting;
  }
  FakeSerialCalls usb;
  usb.counts_error = 0;  // usb-serial drivers count what the status packets show
  SerialSensor counted(serial("/dev/ttyUSB0:cts,dsr"), usb);
  EXPECT_EQ(counted.details(), "counted from the adapter's status packets, USB adapter (ftdi_sio)");
}

}  // namespace
}  // namespace kestuvan
