#pragma once
// The monitor of the sensor reads. MonitoredSensor stands between the pass and the real sensor:
// it timestamps every fourth read with the cycle clock and, only at a read whose value differs
// from the settled one, follows the counting rules on the decoded lines and gives the counted
// change to the tally, which reads no clock for it: its window closes at the next stamp.
// LinuxSamplingMonitor closes its intervals at each refresh, gives each its precise speed with
// the bound that holds it and its loss estimate, and marks those with possible loss; the
// refresh hands the figures on in its record.
// Threads: everything here belongs to the sampling (main) thread.

#include <array>
#include <cstdint>

#include "console/devices.h"
#include "measurement/refresh_record.h"
#include "measurement/sample_timing.h"
#include "measurement/sampling_tally.h"
#include "measurement/sensor_decoding.h"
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
  SourceTimeline source_timeline() override { return sensor_.source_timeline(); }

  // A new measurement at `now`: the lines as the counting rules start them, no edge, no gap;
  // gaps of `floor_cap` or longer are judged while no rate is known, never shorter than
  // `floor_min`; a run goes on across the gaps `limits` allow; the edges timed as `timing`
  // says.
  void begin(std::uint64_t now, std::uint64_t floor_cap, std::uint64_t floor_min,
             const GapLimits& limits, const SampleTiming& timing);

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

class LinuxSamplingMonitor final : public SamplingMonitor {
 public:
  explicit LinuxSamplingMonitor(MonitoredSensor& sensor);

  void begin_measurement(float divisions) override;
  SamplingFigures end_interval(double level_changes, RefreshKind kind) override;

 private:
  // Seconds on the clock the intervals are measured on: the source's own for a clocked one.
  double interval_clock_seconds(const ClockPair& now, const SourceTimeline& timeline) const;

  MonitoredSensor& sensor_;
  ClockPair calibrated_from_;
  double cycles_per_second_;
  float divisions_ = 0.0F;
  std::uint64_t interval_start_ = 0;
  double interval_start_seconds_ = 0.0;
  double periodic_start_seconds_ = 0.0;
  bool periodic_start_is_refresh_ = false;  // false until the measurement's first periodic one
  SampleTiming timing_;
  std::uint64_t known_losses_ = 0;
  std::uint64_t failed_reads_ = 0;
  SourceTimeline timeline_;    // a clocked source's, at the interval's start
  double clocked_rate_ = 0.0;  // its latest interval's level changes a second, with no loss
};

}  // namespace kestuvan
