// A sensor that fails for good during the run ends it as a run-time failure: exit code 1, the
// display given back, the interval it failed in logged, and the monitor's figures saying why.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "console/console.h"
#include "console/runtime_errors.h"
#include "measurement/refresh_record.h"
#include "platform/export/fan_out.h"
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

// The records as the program hands them on: through the fan-out, to the board and a copy.
class HandedOn final : public StampedRefreshLog {
 public:
  HandedOn() {
    fan_out.add(&board);
    fan_out.add(this);
  }
  void record_at(const RefreshRecord& record, std::int64_t /*wall_nanoseconds*/) noexcept override {
    records.push_back(record);
  }
  RefreshFanOut fan_out;
  FiguresBoard board{"KESTUVAN - test", "GPIO chip \"gpiochip0\""};
  std::vector<RefreshRecord> records;
};

// The refresh that reads "r" or "f" hands its record to nobody, but the interval it closed
// happened: the end-of-run line counts it, once.
TEST(SensorLost, TheIntervalClosedByTheRefreshThatReadsAKeyIsInTheEndOfRunLine) {
  const struct {
    const char* what;
    const char* keys;
    bool restarted;  // the new measurement has begun
    const char* ending;
  } cases[] = {
      {"f ends the run", "4\r f", false, "exit"},
      {"r, and the divisions not yet given", "4\r r", false, "keys"},
      {"r, and a new measurement", "4\r r4\r", true, "samples"},
  };
  for (const auto& c : cases) {
    // The measurement's first read is a refresh (the key before the command goes there); two
    // failed reads, then a direction change: the refresh in which the command is read.
    BreakingSensor source({7, 7, 0xFF, 0xFF, 15, 15}, SIZE_MAX);
    MonitoredSensor sensor(source);
    LinuxSamplingMonitor monitor(sensor);
    MemoryConsole memory;
    HandedOn handed;
    memory.keyboard.type(c.keys);
    Console console{Devices{sensor, memory.display, memory.keyboard, memory.system, memory.clock,
                            memory.ticks, &monitor}};
    console.devices.log = &handed.fan_out;
    start_services(console);
    std::string ending;
    try {
      run_measurement(console);
    } catch (const ProcessExit&) {
      ending = "exit";
    } catch (const KeysExhausted&) {
      ending = "keys";
    } catch (const SamplesUsedUp&) {
      ending = "samples";
    }
    EXPECT_EQ(ending, c.ending) << c.what;
    for (const RefreshRecord& record : handed.records) {
      EXPECT_EQ(record.sampling.sensor_errors, 0U) << c.what << ": no record had the interval";
    }
    EXPECT_EQ(handed.records.back().kind == RefreshKind::Start, c.restarted) << c.what;
    const std::string line = handed.board.end_of_run_line();
    EXPECT_NE(line.find("kestuvan: POSSIBLE LOST PULSES in 1 interval of the measurement"),
              std::string::npos)
        << c.what << ": " << line;
    EXPECT_NE(line.find("kestuvan: GPIO chip \"gpiochip0\": 2 reads failed, the latest: "),
              std::string::npos)
        << c.what << ": " << line;
    EXPECT_EQ(handed.board.title_text().find("possibly lost") == std::string::npos, c.restarted)
        << c.what << ": " << handed.board.title_text();
  }
}

}  // namespace
}  // namespace kestuvan
