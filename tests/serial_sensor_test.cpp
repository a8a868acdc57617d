/*
 * Checks the serial source, which reads a rotor's direction and pulse from modem input lines. The
 * first tests cover the setting text and modem_status, the mapping from line bits to the status
 * byte, without any port. The next ones build a SerialSensor on FakeSerialCalls, whose fields set
 * the line levels or make a chosen step fail. The last ones use the real Linux calls on /dev/null,
 * on a pseudo-terminal and, when the environment names one, on a wired port.
 */
#include "platform/sensors/serial_sensor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fake_serial_port.h"
#include "platform/io/owned_fd.h"
#include "platform/sensors/scripted_sensor.h"
#include "platform/sensors/sensor_setup.h"
#include "setup_error_text.h"

namespace kestuvan {
namespace {

// Takes the part after "serial:", which is how the source itself receives it.
SerialSetting serial(std::string_view options) { return parse_serial_setting(options); }

// The constructor does all the opening, so building the source is enough to collect a set-up
// error.
std::string setup_error(const SerialSetting& setting, SerialCalls& calls) {
  return setup_error_text_of([&] { SerialSensor sensor(setting, calls); });
}

TEST(SerialSetting, LinesInversionAndPower) {
  const SerialSetting plain = serial("/dev/ttyUSB0:cts,dsr");
  EXPECT_EQ(plain.device, "/dev/ttyUSB0");
  EXPECT_EQ(plain.direction.bit, TIOCM_CTS);
  EXPECT_FALSE(plain.direction.inverted);
  EXPECT_EQ(plain.pulse.bit, TIOCM_DSR);
  EXPECT_EQ(plain.power, 0);

  // The device path contains colons of its own, so the lines are what follows the last colon:
  // everything before ":!dcd,ri" stays the device.
  const SerialSetting wired =
      serial("/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0:!dcd,ri,power=dtr+rts");
  EXPECT_EQ(wired.device, "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0");
  EXPECT_EQ(wired.direction.bit, TIOCM_CAR);
  EXPECT_TRUE(wired.direction.inverted);
  EXPECT_EQ(wired.pulse.bit, TIOCM_RNG);
  EXPECT_EQ(wired.power, TIOCM_DTR | TIOCM_RTS);
  EXPECT_EQ(serial("/dev/ttyS0:cts,dsr,power=rts").power, TIOCM_RTS);
  EXPECT_EQ(
      serial_description(wired),
      "serial port /dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0 direction !dcd, pulse ri");

  // These go through parse_sensor_setting with the source name in front, so they also cover a bare
  // "serial" and an empty device. Using one input for both lines is refused even when one of them
  // is inverted.
  const struct {
    const char* setting;
    const char* names;
  } bad[] = {
      {"serial", "no lines: expected DEVICE:DIRECTION,PULSE"},
      {"serial:/dev/ttyUSB0", "no lines: expected DEVICE:DIRECTION,PULSE"},
      {"serial::cts,dsr", "no device: expected a serial device"},
      {"serial:/dev/ttyUSB0:", "no direction line: expected cts, dsr, dcd or ri"},
      {"serial:/dev/ttyUSB0:cts", "no pulse line: expected cts, dsr, dcd or ri"},
      {"serial:/dev/ttyUSB0:dtr,cts", "direction line \"dtr\": expected cts, dsr, dcd or ri"},
      {"serial:/dev/ttyUSB0:cts,rts",
       "pulse line \"rts\": expected cts, dsr, dcd or ri (! inverts)"},
      {"serial:/dev/ttyUSB0:cts,!cts", "pulse line \"!cts\": expected a modem input other than"},
      {"serial:/dev/ttyUSB0:cts,dsr,power=on", "power \"on\": expected dtr, rts or dtr+rts"},
      {"serial:/dev/ttyUSB0:cts,dsr,baud=9600", "option \"baud=9600\": expected power=dtr, "},
  };
  for (const auto& c : bad) {
    const std::string text = setup_error_text_of([&] { parse_sensor_setting(c.setting); });
    EXPECT_NE(text.find(c.names), std::string::npos) << c.setting << ": " << text;
  }
}

// The byte is 7, plus 8 when the direction line is set and 16 when the pulse line is set, each
// after its inversion. CTS alone gives 7 + 8 = 15; with both lines inverted CTS counts as clear
// and the idle DSR as set, so 7 + 16 = 23.
TEST(SerialSensor, ModemBitsGiveTheStatusByte) {
  const SerialSetting straight = serial("/dev/ttyUSB0:cts,dsr");
  const SerialSetting inverted = serial("/dev/ttyUSB0:!cts,!dsr");
  const struct {
    int bits;
    int straight;
    int inverted;
  } cases[] = {
      {0, 7, 31},
      {TIOCM_CTS, 15, 23},
      {TIOCM_DSR, 23, 15},
      {TIOCM_CTS | TIOCM_DSR, 31, 7},
      {TIOCM_CAR | TIOCM_RNG | TIOCM_DTR | TIOCM_RTS, 7, 31},  // other lines change nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(modem_status(straight, c.bits), c.straight) << c.bits;
    EXPECT_EQ(modem_status(inverted, c.bits), c.inverted) << c.bits;
  }
}

// The fake has no UART counts here, so the source polls the lines, once for each call of
// read_status_port.
TEST(SerialSensor, OpensExclusivelyRaisesPowerAndReadsOncePerPass) {
  FakeSerialCalls calls;
  SerialSensor sensor(serial("/dev/ttyUSB0:dcd,!ri,power=dtr"), calls);
  EXPECT_TRUE(calls.exclusive);
  EXPECT_EQ(calls.raised, TIOCM_DTR);
  // Opening reads the lines too, so the reads made by the passes are counted from here.
  const int opening_reads = calls.modem_reads;
  // DCD is set, which adds 8, and RI is set but inverted, which adds nothing: 7 + 8 = 15. With no
  // bits set, only the inverted RI counts: 7 + 16 = 23.
  calls.bits = TIOCM_CAR | TIOCM_RNG;
  EXPECT_EQ(sensor.read_status_port(), 15);
  calls.bits = 0;
  EXPECT_EQ(sensor.read_status_port(), 23);
  EXPECT_EQ(calls.modem_reads - opening_reads, 2);
  calls.lines_error = EIO;  // the adapter was unplugged
  EXPECT_EQ(sensor.read_status_port(), UNACCEPTED_SAMPLE);
}

// Each case breaks one step of the set-up, in the order open, exclusive use, modem lines, and
// leaves the others at 0 for success. The text has to tell the steps and the causes apart.
TEST(SerialSensor, SetUpFailuresNameTheDeviceAndWhatToDo) {
  const struct {
    int open_error;
    int exclusive_error;
    int lines_error;
    std::vector<const char*> parts;
  } cases[] = {
      {EACCES, 0, 0, {"cannot open", "Permission denied", "dialout group"}},
      {EBUSY, 0, 0, {"cannot open", "holds the port"}},
      {ENOENT, 0, 0, {"No such file", "plug the adapter in"}},
      {0, ENOTTY, 0, {"is not a serial port"}},
      {0, 0, EINVAL, {"has no modem lines"}},
  };
  for (const auto& c : cases) {
    // A new fake for each case keeps an error from carrying over to the next one.
    FakeSerialCalls calls;
    calls.open_error = c.open_error;
    calls.exclusive_error = c.exclusive_error;
    calls.lines_error = c.lines_error;
    const std::string text = setup_error(serial("/dev/ttyUSB0:cts,dsr"), calls);
    EXPECT_NE(text.find("serial port \"/dev/ttyUSB0\""), std::string::npos) << text;
    for (const char* part : c.parts) {
      EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    }
    EXPECT_NE(text.find("KESTUVAN_SENSOR=simulated"), std::string::npos) << text;
  }
}

// Confirms with the kernel what the fake assumes: /dev/null refuses the terminal request, and a
// pseudo-terminal accepts it but has no modem lines to read.
TEST(SerialSensor, RealFilesThatAreNoSerialPortAreRefusedClearly) {
  std::string null_text = setup_error(serial("/dev/null:cts,dsr"), linux_serial_calls());
  EXPECT_NE(null_text.find("serial port \"/dev/null\": is not a serial port"), std::string::npos)
      << null_text;

  // A pseudo-terminal is a terminal without modem lines.
  const OwnedFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  // Asserted because the steps below need the master. The slave must be granted and unlocked
  // before it can be opened, and the master has to stay open while the slave is tried.
  ASSERT_TRUE(master);
  ASSERT_EQ(::grantpt(master.get()), 0);
  ASSERT_EQ(::unlockpt(master.get()), 0);
  // ptsname returns a buffer that a later call may overwrite, so the name is copied at once.
  const std::string pty = ::ptsname(master.get());
  const std::string pty_text = setup_error(serial(pty + ":cts,dsr"), linux_serial_calls());
  EXPECT_NE(pty_text.find("has no modem lines"), std::string::npos) << pty_text;
}

// KESTUVAN_TEST_SERIAL=DEVICE:DIRECTION,PULSE names a port with the sensor (or nothing) wired.
TEST(SerialSensor, ARealPortGivesAcceptedSamples) {
  // Without a named port the test is skipped and does not fail, so it can run on machines with no
  // such hardware.
  const char* wired = std::getenv("KESTUVAN_TEST_SERIAL");
  if (wired == nullptr) {
    GTEST_SKIP() << "no serial port with modem lines named (KESTUVAN_TEST_SERIAL=DEVICE:CTS,DSR); "
                    "the fake serial port stands in for TIOCMGET on real modem lines";
  }
  SerialSensor sensor(serial(wired), linux_serial_calls());
  for (int i = 0; i < 100; ++i) {
    const int status = sensor.read_status_port();
    // These four are the values modem_status can give; the UNACCEPTED_SAMPLE of a failed read
    // would fail here.
    EXPECT_TRUE(status == 7 || status == 15 || status == 23 || status == 31) << status;
  }
}

}  // namespace
}  // namespace kestuvan
