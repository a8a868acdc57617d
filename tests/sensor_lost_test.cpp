// A sensor that fails for good during the run ends it as a run-time failure: exit code 1, the
// display given back, the interval it failed in logged, and the monitor's figures saying why.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "console/console.h"
#include "console/runtime_errors.h"
#include "measurement/refresh_record.h"
#include "platform/export/figures_board.h"
#include "platform/monitor/sampling_monitor.h"
#include "platform/substitutes/memory_devices.h"
#include "program/measurement_flow.h"

namespace kestuvan {
namespace {

struct SamplesUsedUp {};

// Gives `samples` in order, counting a failed read for each 0xFF; gone from read `gone_at` on.
class BreakingSensor final : public SensorPort {
 public:
  BreakingSensor(std::vector<std::uint8_t> samples, std::size_t gone_at)
      : samples_(std::move(samples)), gone_at_(gone_at) {}
  std::uint8_t read_status_port() override {
    if (next_ == samples_.size()) throw SamplesUsedUp{};
    const std::uint8_t sample = samples_[next_];
    if (sample == 0xFF) {
      ++fault_.failed_reads;
      fault_.error_number = ENODEV;
    }
    fault_.device_gone = fault_.device_gone || next_ >= gone_at_;
    ++next_;
    return sample;
  }
  SensorFault fault() override { return fault_; }

 private:
  std::vector<std::uint8_t> samples_;
  std::size_t gone_at_;
  std::size_t next_ = 0;
  SensorFault fault_;
};

// Keeps every record, and hands it to the board the end-of-run line is made from.
class KeptLog final : public RefreshLog {
 public:
  void record(const RefreshRecord& record) noexcept override {
    records.push_back(record);
    board.record(record);
  }
  std::vector<RefreshRecord> records;
  FiguresBoard board{"KESTUVAN - test", "GPIO chip \"gpiochip0\""};
};

TEST(SensorLost, TheRunEndsWithExitCodeOneAndTheDisplayGivenBack) {
  const struct {
    const char* what;
    std::vector<std::uint8_t> samples;
    std::size_t gone_at;
    std::uint64_t errors;  // in the interval that ends the run
  } cases[] = {
      {"every read fails from the start", {0xFF, 0xFF}, SIZE_MAX, 1},
      {"the device goes away before a direction change", {7, 7, 7, 15, 15}, 3, 0},
      {"reads fail, then a change", {7, 7, 0xFF, 0xFF, 15, 15}, SIZE_MAX, 0},
  };
  for (const auto& c : cases) {
    BreakingSensor source(c.samples, c.gone_at);
    MonitoredSensor sensor(source);
    LinuxSamplingMonitor monitor(sensor);
    MemoryConsole memory;
    KeptLog log;
    memory.keyboard.type("4\r");
    Console console{Devices{sensor, memory.display, memory.keyboard, memory.system, memory.clock,
                            memory.ticks, &monitor}};
    console.devices.log = &log;
    start_services(console);
    int code = -1;
    try {
      run_measurement(console);
    } catch (const ProcessExit& exit) {
      code = exit.code;
    } catch (const SamplesUsedUp&) {
    }
    const bool lost = !log.records.empty() && log.records.back().sampling.sensor_lost;
    if (c.errors == 0 && !lost) {
      // The reads failed but some were good: marked, not ended.
      EXPECT_EQ(code, -1) << c.what;
      ASSERT_FALSE(log.records.empty()) << c.what;
      EXPECT_EQ(log.records.back().sampling.sensor_errors, 2U) << c.what;
      EXPECT_TRUE(log.records.back().sampling.possible_loss) << c.what;
      continue;
    }
    EXPECT_EQ(code, 1) << c.what;
    EXPECT_FALSE(memory.display.in_graphics) << c.what << ": the display is given back";
    EXPECT_EQ(memory.display.restores, 1) << c.what;
    ASSERT_FALSE(log.records.empty()) << c.what;
    EXPECT_TRUE(lost) << c.what << ": the interval that ended the run is logged";
    EXPECT_TRUE(log.records.back().sampling.possible_loss) << c.what;
    EXPECT_EQ(log.records.back().sampling.sensor_errors, c.errors) << c.what;
    EXPECT_NE(log.board.end_of_run_line().find("GPIO chip \"gpiochip0\": "), std::string::npos)
        << log.board.end_of_run_line();
    EXPECT_NE(log.board.end_of_run_line().find("the measurement cannot go on"), std::string::npos)
        << log.board.end_of_run_line();
  }
}

}  // namespace
}  // namespace kestuvan
