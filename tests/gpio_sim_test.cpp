// The GPIO source on the kernel's own uAPI, with a chip of the kernel's GPIO simulator: where
// configfs offers gpio-sim, the test makes a chip, drives its lines through sysfs and reads
// them back as the program does.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "console/periodic_event.h"
#include "platform/sensors/gpio_sensor.h"
#include "platform/sensors/gpio_setting.h"
#include "platform/timing/real_tick_source.h"
#include "tests/patience.h"

namespace kestuvan {
namespace {

const std::filesystem::path GPIO_SIM = "/sys/kernel/config/gpio-sim";

bool write_text(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string text;
  std::getline(in, text);
  return text;
}

// A live simulated chip of four lines, line 1 named ROTOR_DIR; taken down at the end.
class SimulatedChip {
 public:
  SimulatedChip() : device_(GPIO_SIM / ("kestuvan-" + std::to_string(::getpid()))) {
    std::error_code error;
    std::filesystem::create_directory(device_, error);
    std::filesystem::create_directory(device_ / "bank0", error);
    std::filesystem::create_directory(device_ / "bank0" / "line1", error);
    ready_ = write_text(device_ / "bank0" / "num_lines", "4") &&
             write_text(device_ / "bank0" / "line1" / "name", "ROTOR_DIR") &&
             write_text(device_ / "live", "1");
    if (ready_) {
      chip_name_ = read_text(device_ / "bank0" / "chip_name");
      lines_ = std::filesystem::path("/sys/devices/platform") / read_text(device_ / "dev_name") /
               chip_name_;
    }
  }
  ~SimulatedChip() {
    write_text(device_ / "live", "0");
    ::rmdir((device_ / "bank0" / "line1").c_str());
    ::rmdir((device_ / "bank0").c_str());
    ::rmdir(device_.c_str());
  }
  SimulatedChip(const SimulatedChip&) = delete;
  SimulatedChip& operator=(const SimulatedChip&) = delete;

  bool ready() const { return ready_ && !chip_name_.empty(); }
  std::string path() const { return "/dev/" + chip_name_; }
  void pull(int offset, bool up) {
    ASSERT_TRUE(write_text(lines_ / ("sim_gpio" + std::to_string(offset)) / "pull",
                           up ? "pull-up" : "pull-down"));
  }

 private:
  std::filesystem::path device_;
  std::filesystem::path lines_;
  std::string chip_name_;
  bool ready_ = false;
};

// The simulator raises its interrupts from a work queue: wait for a sample other than `before`.
int next_change(SensorPort& sensor, int before) {
  const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  int status = sensor.read_status_port();
  while (status == before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
    status = sensor.read_status_port();
  }
  return status;
}

#define SKIP_WITHOUT_GPIO_SIM()                                                              \
  if (!std::filesystem::is_directory(GPIO_SIM)) {                                            \
    GTEST_SKIP() << "no gpio-sim here (" << GPIO_SIM.string()                                \
                 << " is missing: modprobe gpio-sim, with configfs mounted); the fake chip " \
                    "stands in for the kernel's GPIO uAPI";                                  \
  }

TEST(GpioSim, BothModesReadASimulatedChipThroughTheKernel) {
  SKIP_WITHOUT_GPIO_SIM();
  SimulatedChip chip;
  ASSERT_TRUE(chip.ready()) << "gpio-sim is present but refused a new chip (run as root)";

  GpioSetting setting = parse_gpio_setting(chip.path() + ":ROTOR_DIR,2,mode=events");
  {
    GpioSensor sensor(setting, linux_gpio_calls());
    ASSERT_EQ(sensor.mode(), GpioMode::Events);
    EXPECT_EQ(sensor.read_status_port(), 7);
    chip.pull(2, true);
    EXPECT_EQ(next_change(sensor, 7), 23);
    chip.pull(1, true);
    EXPECT_EQ(next_change(sensor, 23), 31);
    // Three edges before the next pass: each one is a sample.
    chip.pull(2, false);
    chip.pull(2, true);
    chip.pull(2, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<int> samples;
    for (int i = 0; i < 4; ++i) samples.push_back(sensor.read_status_port());
    EXPECT_EQ(samples, (std::vector<int>{15, 31, 15, 15}));
    EXPECT_EQ(sensor.known_losses(), 0U);
  }
  setting.mode = GpioMode::Poll;
  GpioSensor polled(setting, linux_gpio_calls());
  EXPECT_EQ(polled.read_status_port(), 15);
  chip.pull(1, false);
  EXPECT_EQ(next_change(polled, 15), 7);
}

std::int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TEST(GpioSim, ThePassWaitsInTheKernelForAnEdgeWithItsTimestampOrForTheTick) {
  SKIP_WITHOUT_GPIO_SIM();
  SimulatedChip chip;
  ASSERT_TRUE(chip.ready()) << "gpio-sim is present but refused a new chip (run as root)";
  GpioSensor sensor(parse_gpio_setting(chip.path() + ":ROTOR_DIR,2,mode=events"),
                    linux_gpio_calls());
  ASSERT_EQ(sensor.mode(), GpioMode::Events);

  // A pass with nothing queued waits a tick at most, in the kernel.
  std::int64_t before = monotonic_ns();
  EXPECT_EQ(sensor.read_status_port(), 7);
  EXPECT_GE(monotonic_ns() - before, GPIO_WAIT_NS / 2);

  // An edge wakes it, with the kernel's monotonic timestamp of the edge.
  before = monotonic_ns();
  std::thread edge([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    chip.pull(2, true);
  });
  const int status = sensor.read_status_port();
  const std::int64_t after = monotonic_ns();
  edge.join();
  EXPECT_EQ(status, 23);
  EXPECT_GT(sensor.delivered_edge_time_ns(), before);
  EXPECT_LE(sensor.delivered_edge_time_ns(), after);
  EXPECT_LT(after - before, GPIO_WAIT_NS);

  // So does a tick raised through the gate, which then goes through.
  PeriodicEvent event;
  event.interval_ticks.store(1);
  event.countdown_ticks.store(1);
  event.counting.store(true);
  TickGate& gate = *sensor.tick_gate();
  gate.open(event, monotonic_ns());
  before = monotonic_ns();
  std::thread tick([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    gate.raise(1);
  });
  while (event.due.load() == 0 && monotonic_ns() - before < 2 * GPIO_WAIT_NS) {
    EXPECT_EQ(sensor.read_status_port(), 23);
  }
  tick.join();
  EXPECT_EQ(event.due.load(), 1);
  EXPECT_LT(monotonic_ns() - before, tick_deadline(0, 1) + GPIO_WAIT_NS / 2);
  gate.close();
}

}  // namespace
}  // namespace kestuvan
