// A read that fails during the run, on every read path of the sources: never a sample, always
// counted in the source's faults, the device gone where it will not come back.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>

#include "fake_gpio_chip.h"
#include "fake_serial_port.h"
#include "platform/sensors/gpio_sensor.h"
#include "platform/sensors/gpio_setting.h"
#include "platform/sensors/parport_sensor.h"
#include "platform/sensors/scripted_sensor.h"
#include "platform/sensors/serial_sensor.h"

namespace kestuvan {
namespace {

// Stands in for the parallel port calls. open_port opens /dev/null, so the source holds a real
// descriptor without a port being present, and the exclusive and claim steps report success with
// 0.
class FakeParportCalls final : public ParportCalls {
 public:
  int read_error = 0;
  // The first read of each case has to be accepted, so this value must not turn into
  // UNACCEPTED_SAMPLE on its way through the source.
  std::uint8_t status = 0x7F;
  int open_port(const std::string&) override { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }
  int take_exclusive(int) override { return 0; }
  int claim(int) override { return 0; }
  void release(int) override {}
  int read_status(int, std::uint8_t& out) override {
    // An error goes back as a negated errno, such as -EIO, and out keeps its old value.
    if (read_error != 0) return -read_error;
    out = status;
    return 0;
  }
};

// One read path: a source on its fake, and a way to make its reads fail from now on. The fake
// comes first, so that it outlives the source.
struct ReadPath {
  // shared_ptr<void> remembers the deleter of the concrete fake, so one struct can own the GPIO,
  // serial or parallel port fake.
  std::shared_ptr<void> fake;
  std::unique_ptr<SensorPort> sensor;
  // Takes a positive errno. The function holds its own share of the fake, so it stays callable as
  // long as the path exists.
  std::function<void(int)> fail;
};

ReadPath gpio_path(const char* setting, bool by_events) {
  auto calls = std::make_shared<FakeGpioCalls>();
  ReadPath path{calls, std::make_unique<GpioSensor>(parse_gpio_setting(setting), *calls), nullptr};
  path.fail = [calls, by_events](int error) {
    if (by_events) calls->edge(5, true);  // a queued edge does not hide the failure
    calls->read_error = error;
  };
  return path;
}

ReadPath serial_path(bool uart) {
  auto calls = std::make_shared<FakeSerialCalls>();
  if (uart) calls->make_uart();
  ReadPath path{
      calls, std::make_unique<SerialSensor>(parse_serial_setting("/dev/ttyUSB0:cts,dsr"), *calls),
      nullptr};
  // The source reads either the modem lines or the interrupt counts, depending on uart. Setting
  // both errors lets one function fail whichever path is in use.
  path.fail = [calls](int error) {
    calls->lines_error = error;
    calls->counts_error = error;
  };
  return path;
}

ReadPath parport_path() {
  auto calls = std::make_shared<FakeParportCalls>();
  ReadPath path{calls, std::make_unique<ParportSensor>("/dev/parport0", *calls), nullptr};
  path.fail = [calls](int error) { calls->read_error = error; };
  return path;
}

// Runs each path healthy once and then broken. ENODEV and ENXIO mean the device is gone wherever
// they appear in the table, while EIO means it only for the USB adapter; on the other paths EIO
// leaves device_gone false.
TEST(SensorReadFailure, EveryReadPathCountsItsFailedReadsAndDeliversNoSample) {
  const struct {
    const char* path;
    std::function<ReadPath()> make;
    int error;
    bool gone;
  } cases[] = {
      {"events read", [] { return gpio_path("gpiochip0:2,5", true); }, EIO, false},
      {"events read", [] { return gpio_path("gpiochip0:2,5", true); }, ENODEV, true},
      {"poll GET_VALUES", [] { return gpio_path("gpiochip0:2,5,mode=poll", false); }, EIO, false},
      {"poll GET_VALUES", [] { return gpio_path("gpiochip0:2,5,mode=poll", false); }, ENODEV, true},
      {"TIOCMGET on a USB adapter", [] { return serial_path(false); }, EIO, true},
      {"TIOCMGET on a USB adapter", [] { return serial_path(false); }, ENODEV, true},
      {"TIOCGICOUNT on a native UART", [] { return serial_path(true); }, EIO, false},
      {"TIOCGICOUNT on a native UART", [] { return serial_path(true); }, ENXIO, true},
      {"PPRSTATUS", parport_path, EIO, false},
      {"PPRSTATUS", parport_path, ENODEV, true},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.path) + ", errno " + std::to_string(c.error);
    ReadPath path = c.make();
    // A good read with a zero count comes first, which proves that the failures counted below come
    // from fail() and not from opening the source.
    EXPECT_NE(path.sensor->read_status_port(), UNACCEPTED_SAMPLE) << what;
    EXPECT_EQ(path.sensor->fault().failed_reads, 0U) << what;
    path.fail(c.error);
    // Three reads must give a count of 3, so a source that noted only its first failure would not
    // pass.
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(path.sensor->read_status_port(), UNACCEPTED_SAMPLE) << what;
    const SensorFault fault = path.sensor->fault();
    EXPECT_EQ(fault.failed_reads, 3U) << what;
    EXPECT_EQ(fault.error_number, c.error) << what;
    EXPECT_EQ(fault.device_gone, c.gone) << what;
  }
}

// The error is set after the source is built, so opening succeeds and the wait inside the first
// read is what fails.
TEST(SensorReadFailure, AFailedWaitIsAFailedRead) {
  FakeGpioCalls calls;
  GpioSensor sensor(parse_gpio_setting("gpiochip0:2,5"), calls);
  calls.wait_error = ENODEV;
  EXPECT_EQ(sensor.read_status_port(), UNACCEPTED_SAMPLE);
  EXPECT_EQ(sensor.fault().failed_reads, 1U);
  EXPECT_TRUE(sensor.fault().device_gone);
}

}  // namespace
}  // namespace kestuvan
