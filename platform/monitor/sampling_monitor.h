#pragma once
// The monitor of the sensor reads. MonitoredSensor stands between the pass and the real sensor:
// it timestamps every fourth read with the cycle clock and, only at a read whose value differs
// from the settled one, follows the counting rules on the decoded lines and gives the counted
// change to the tally, which reads no clock for it: its window closes at the next stamp.
// LinuxSamplingMonitor closes its intervals at each refresh, gives each its precise speed with
// its bound and its loss estimate, marks those with possible loss and publishes their figures
// beside the grid.
// Threads: the tallies and end_interval belong to the sampling (main) thread; the published
// figures are atomics read by the presenters (the title) and by the end-of-run line.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "console/devices.h"
#include "measurement/sample_timing.h"
#include "measurement/sampling_tally.h"
#include "measurement/sensor_decoding.h"
#include "platform/monitor/sampling_title.h"
#include "platform/text/text_encoding.h"
#include "platform/text/title_source.h"
#include "platform/timing/cycle_clock.h"

namespace kestuvan {

class MonitoredSensor final : public SensorPort {
 public:
  explicit MonitoredSensor(SensorPort& sensor) : sensor_(sensor) {}

  std::uint8_t read_status_port() override {
    bool stamped = false;
    if (count_read(tally.gaps)) [[unlikely]] {
      note_read_stamp(tally, read_cycle_clock());
      stamped = true;
    }
    const std::uint8_t status = sensor_.read_status_port();
    if (status != settled_status_) [[unlikely]] {
      note_status(status, stamped);
    }
    return status;
  }
  std::uint64_t known_losses() override { return sensor_.known_losses(); }
  SampleKind sample_kind() const override { return sensor_.sample_kind(); }
  std::int64_t delivered_edge_time_ns() override { return sensor_.delivered_edge_time_ns(); }
  SensorFault fault() override { return sensor_.fault(); }

  // A new measurement at `now`: the lines as the counting rules start them, no edge, no gap;
  // gaps of `floor_cap` or longer are judged while no rate is known, never shorter than
  // `floor_min`, and bridged up to `bridge_limit`; the edges timed as `timing` says.
  void begin(std::uint64_t now, std::uint64_t floor_cap, std::uint64_t floor_min,
             std::uint64_t bridge_limit, const SampleTiming& timing);

  SamplingTally tally;
  CountedLines lines;
  std::array<std::uint64_t, 2> pulses_total{};
  std::array<std::uint64_t, 2> direction_changes_total{};

 private:
  // No status byte is 0x100: the first read is always followed.
  static constexpr std::uint32_t UNSETTLED = 0x100;

  // `stamped`: a stamp was taken just before the read.
  void note_status(std::uint8_t status, bool stamped);

  SensorPort& sensor_;
  std::uint32_t settled_status_ = UNSETTLED;
  bool source_edge_times_ = false;
  // No read since the start showed the pulse line at 1: a first pulse is the one the starting
  // levels make, not a change of the line.
  bool start_pulse_possible_ = true;
};

class LinuxSamplingMonitor final : public SamplingMonitor, public TitleSource {
 public:
  // `title` is the title without figures, e.g. "KESTUVAN - parallel port /dev/parport0";
  // `device` names the sensor in the end-of-run line; `encoding` is the locale's character set.
  LinuxSamplingMonitor(MonitoredSensor& sensor, std::string title, std::string device = "sensor",
                       TextEncoding encoding = TextEncoding::Ascii);

  void begin_measurement(float divisions) override;
  SamplingFigures end_interval(double level_changes, RefreshKind kind) override;

  std::uint32_t title_generation() const override;
  std::string title_text() const override;

  // A consistent copy of the published figures, from any thread.
  PublishedFigures published() const;
  // The end-of-run lines for standard error; empty when nothing was marked and no read failed.
  std::string end_of_run_line() const;

 private:
  void publish(const PublishedFigures& figures);

  MonitoredSensor& sensor_;
  const std::string title_;
  const std::string device_;
  const TextEncoding encoding_;
  ClockPair calibrated_from_;
  double cycles_per_second_;
  double divisions_ = 0.0;
  std::uint64_t interval_start_ = 0;
  double interval_start_seconds_ = 0.0;
  double periodic_start_seconds_ = 0.0;
  bool periodic_start_is_refresh_ = false;  // false until the measurement's first periodic one
  SampleTiming timing_;
  std::uint64_t known_losses_ = 0;
  std::uint64_t failed_reads_ = 0;
  PublishedFigures totals_;  // the sums over the measurement and the run

  // A sequence lock without waiting on the writer side: odd while the figures are written.
  std::atomic<std::uint32_t> sequence_{0};
  std::atomic<bool> known_{false};
  std::atomic<double> samples_per_second_{0.0};
  std::atomic<double> longest_gap_seconds_{0.0};
  std::atomic<std::uint64_t> marked_in_measurement_published_{0};
  std::atomic<std::uint64_t> marked_since_start_published_{0};
  std::atomic<double> longest_gap_since_start_{0.0};
  std::atomic<double> precise_speed_{0.0};
  std::atomic<double> precise_speed_low_{0.0};
  std::atomic<double> precise_speed_high_{0.0};
  std::atomic<bool> untimed_{false};
  std::atomic<double> possibly_lost_in_measurement_{0.0};
  std::atomic<double> possibly_lost_since_start_{0.0};
  std::atomic<std::uint64_t> irregular_since_start_{0};
  std::atomic<std::uint64_t> sensor_errors_{0};
  std::atomic<int> error_number_{0};
  std::atomic<std::uint64_t> failed_reads_since_start_{0};
  std::atomic<bool> sensor_lost_{false};
};

// Registers the end-of-run line of `monitor` as an exit step; it must outlive the process.
void say_possible_losses_at_exit(LinuxSamplingMonitor& monitor);

}  // namespace kestuvan
