#pragma once
// The monitor of the sensor reads. MonitoredSensor stands between the pass and the real sensor
// and timestamps every read with the cycle clock; LinuxSamplingMonitor closes its intervals at
// each refresh, marks those with possible loss and publishes their figures beside the grid.
// Threads: the tally and end_interval belong to the sampling (main) thread; the published
// figures are atomics read by the presenters (the title) and by the end-of-run line.

#include <atomic>
#include <cstdint>
#include <string>

#include "console/devices.h"
#include "measurement/sampling_gaps.h"
#include "platform/monitor/sampling_title.h"
#include "platform/timing/cycle_clock.h"

namespace kestuvan {

class MonitoredSensor final : public SensorPort {
 public:
  explicit MonitoredSensor(SensorPort& sensor) : sensor_(sensor) {}

  std::uint8_t read_status_port() override {
    if (count_read(tally)) [[unlikely]] {
      note_stamp(tally, read_cycle_clock());
    }
    return sensor_.read_status_port();
  }
  std::uint64_t known_losses() override { return sensor_.known_losses(); }
  SampleKind sample_kind() const override { return sensor_.sample_kind(); }
  std::int64_t delivered_edge_time_ns() override { return sensor_.delivered_edge_time_ns(); }
  SensorFault fault() override { return sensor_.fault(); }

  GapTally tally;

 private:
  SensorPort& sensor_;
};

class LinuxSamplingMonitor final : public SamplingMonitor, public TitleSource {
 public:
  // `title` is the title without figures, e.g. "KESTUVAN - parallel port /dev/parport0".
  LinuxSamplingMonitor(MonitoredSensor& sensor, std::string title);

  void begin_measurement() override;
  SamplingFigures end_interval(double level_changes) override;

  std::uint32_t title_generation() const override;
  std::string title_text() const override;

  // A consistent copy of the published figures, from any thread.
  PublishedFigures published() const;
  // The end-of-run line for standard error; empty when no interval was marked.
  std::string end_of_run_line() const;

 private:
  void publish(const PublishedFigures& figures);

  MonitoredSensor& sensor_;
  const std::string title_;
  ClockPair calibrated_from_;
  double cycles_per_second_;
  std::uint64_t interval_start_ = 0;
  std::uint64_t known_losses_ = 0;
  std::uint64_t marked_in_measurement_ = 0;
  std::uint64_t marked_since_start_ = 0;
  std::uint64_t longest_since_start_ = 0;

  // A sequence lock without waiting on the writer side: odd while the figures are written.
  std::atomic<std::uint32_t> sequence_{0};
  std::atomic<bool> known_{false};
  std::atomic<double> samples_per_second_{0.0};
  std::atomic<double> longest_gap_seconds_{0.0};
  std::atomic<std::uint64_t> marked_in_measurement_published_{0};
  std::atomic<std::uint64_t> marked_since_start_published_{0};
  std::atomic<double> longest_gap_since_start_{0.0};
};

// Registers the end-of-run line of `monitor` as an exit step; it must outlive the process.
void say_possible_losses_at_exit(LinuxSamplingMonitor& monitor);

}  // namespace kestuvan
