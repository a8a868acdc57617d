#include "platform/monitor/sampling_monitor.h"

#include <cmath>
#include <limits>

namespace kestuvan {
namespace {

// A blind spot this long is marked whatever the rotor's rate: a rate too slow to be measured
// in the interval says nothing about what turned while no read was made.
constexpr double BLIND_LIMIT_SECONDS = 0.25;
// Gaps this long are judged while no rate of the rotor is known yet.
constexpr double JUDGED_GAP_SECONDS = 1e-3;
// The floor until the reads' own spacing is known.
constexpr double FIRST_GAP_FLOOR_SECONDS = 1e-6;

// One sample period of a clocked source, in its nanoseconds.
std::int64_t sample_period_ns(const SourceTimeline& timeline) {
  return timeline.samples_per_second > 0.0
             ? static_cast<std::int64_t>(std::ceil(1e9 / timeline.samples_per_second))
             : 0;
}

GapLimits gap_limits(double cycles_per_second) {
  return {BRIDGED_GAP_SECONDS * cycles_per_second, HARMLESS_GAP_SECONDS * cycles_per_second};
}

std::uint64_t rise(std::uint64_t now, std::uint64_t before) {
  return now > before ? now - before : 0;
}

}  // namespace

void MonitoredSensor::begin(std::uint64_t now, std::uint64_t floor_cap, std::uint64_t floor_min,
                            const GapLimits& limits, const SampleTiming& timing) {
  begin_sampling_tally(tally, now, timing, floor_cap, floor_min, limits);
  lines = CountedLines{};
  pulses_total = {};
  direction_changes_total = {};
  settled_status_ = UNSETTLED;
  source_edge_times_ =
      timing.edge_times == EdgeTimes::Source || timing.edge_times == EdgeTimes::Samples;
  start_pulse_possible_ = true;
}

// Only a read whose value differs from the settled one comes here, so an idle pass pays one
// compare; no clock is read for a change: its window closes at the next stamp.
void MonitoredSensor::note_status(std::uint8_t status, bool stamped) {
  const LineStep step = step_counted_lines(lines, status);
  settled_status_ = lines_settled(lines) ? status : UNSETTLED;
  if (start_pulse_possible_ && lines.pulse != 0) start_pulse_possible_ = false;
  if (step == LineStep::None) return;
  const std::size_t direction = lines.direction;
  if (step == LineStep::Reversal) {
    ++direction_changes_total[direction];
    note_direction_change(tally, stamped);
    return;
  }
  ++pulses_total[direction];
  if (start_pulse_possible_) [[unlikely]] {
    start_pulse_possible_ = false;
    return;
  }
  note_pulse(tally, stamped);
  if (source_edge_times_) {
    const std::int64_t source_time = sensor_.delivered_edge_time_ns();
    if (source_time != NO_EDGE_TIME) note_source_edge(tally, source_time);
  }
}

LinuxSamplingMonitor::LinuxSamplingMonitor(MonitoredSensor& sensor)
    : sensor_(sensor),
      calibrated_from_(read_clock_pair()),
      cycles_per_second_(calibrate_cycle_clock()),
      timing_(sample_timing(sensor.sample_kind())) {
  begin_measurement(0.0F);
}

double LinuxSamplingMonitor::interval_clock_seconds(const ClockPair& now,
                                                    const SourceTimeline& timeline) const {
  if (sensor_.sample_kind() != SampleKind::Clocked) return now.seconds;
  return static_cast<double>(timeline.now_ns) * 1e-9;
}

void LinuxSamplingMonitor::begin_measurement(float divisions) {
  divisions_ = divisions;
  const ClockPair now = read_clock_pair();
  sensor_.begin(now.cycles, static_cast<std::uint64_t>(JUDGED_GAP_SECONDS * cycles_per_second_),
                static_cast<std::uint64_t>(FIRST_GAP_FLOOR_SECONDS * cycles_per_second_),
                gap_limits(cycles_per_second_), timing_);
  timeline_ = sensor_.source_timeline();
  sensor_.tally.sample_period = sample_period_ns(timeline_);
  const double seconds = interval_clock_seconds(now, timeline_);
  interval_start_ = now.cycles;
  interval_start_seconds_ = seconds;
  periodic_start_seconds_ = seconds;
  periodic_start_is_refresh_ = false;
  clocked_rate_ = 0.0;
  known_losses_ = sensor_.known_losses();
  failed_reads_ = sensor_.fault().failed_reads;
}

SamplingFigures LinuxSamplingMonitor::end_interval(double level_changes, RefreshKind kind) {
  const ClockPair now = read_clock_pair();
  cycles_per_second_ = cycle_clock_rate(calibrated_from_, now);
  const std::uint64_t losses = sensor_.known_losses();
  const std::uint64_t known_lost = rise(losses, known_losses_);
  known_losses_ = losses;
  // A clocked source's intervals are measured on its own clock, the recording's or the
  // analyzer's: the refresh comes at a tick of it. Its time no sample covered may have held
  // changes at the latest clean rate.
  const bool clocked = sensor_.sample_kind() == SampleKind::Clocked;
  const SourceTimeline timeline = sensor_.source_timeline();
  const double seconds = interval_clock_seconds(now, timeline);
  const double lost_seconds =
      clocked ? static_cast<double>(timeline.lost_ns - timeline_.lost_ns) * 1e-9 : 0.0;
  const double uncovered = lost_seconds > 0.0 ? std::ceil(clocked_rate_ * lost_seconds) : 0.0;
  // The edges' times are the source's nanoseconds or the stamps' cycles.
  const bool source_times =
      timing_.edge_times == EdgeTimes::Source || timing_.edge_times == EdgeTimes::Samples;
  const SampledInterval sampled = close_sampling_interval(
      sensor_.tally, now.cycles,
      source_times ? std::llround(seconds * 1e9) : static_cast<std::int64_t>(now.cycles),
      source_times ? 1e9 : cycles_per_second_, divisions_,
      known_lost + static_cast<std::uint64_t>(uncovered));
  const GapInterval interval =
      close_gap_interval(sensor_.tally.gaps, interval_start_, now.cycles, level_changes);
  // The stamps' own spacing, the time in gaps left out: a stop says nothing of it.
  const std::uint64_t read_time = rise(interval.length, sampled.gap_time);
  if (interval.reads >= FEWEST_READS_FOR_SPACING && read_time > 0) {
    set_stamp_spacing(sensor_.tally, READS_PER_STAMP * read_time / interval.reads);
  }
  sensor_.tally.limits = gap_limits(cycles_per_second_);
  sensor_.tally.sample_period = sample_period_ns(timeline);
  interval_start_ = now.cycles;

  SamplingFigures figures;
  figures.known = true;
  figures.interval_seconds = seconds - interval_start_seconds_;
  interval_start_seconds_ = seconds;
  if (kind == RefreshKind::Periodic) {
    figures.irregular =
        periodic_start_is_refresh_ && irregular_interval(seconds - periodic_start_seconds_);
    periodic_start_seconds_ = seconds;
    periodic_start_is_refresh_ = true;
  }

  // A source without a time of its own (a script) has no precise speed.
  figures.precise_speed_known = timing_.edge_times != EdgeTimes::None;
  if (figures.precise_speed_known) {
    figures.precise_speed = sampled.speed.figure;
    figures.precise_speed_low = sampled.speed.low;
    figures.precise_speed_high = sampled.speed.high;
  }

  const SensorFault fault = sensor_.fault();
  figures.sensor_errors = rise(fault.failed_reads, failed_reads_);
  failed_reads_ = fault.failed_reads;
  if (figures.sensor_errors > 0) figures.error_number = fault.error_number;
  const std::uint64_t good_reads = rise(interval.reads, figures.sensor_errors);
  figures.sensor_lost = fault.device_gone || (figures.sensor_errors > 0 && good_reads == 0);

  // Polled reads may hide changes in their gaps; a queued or counted source says what it lost,
  // a clocked one the time it could not cover; between a script's samples nothing can be lost,
  // so only its failed reads mark.
  const bool polled = timing_.gaps_may_hide;
  figures.possibly_lost =
      (polled ? sampled.possibly_lost : 0.0) + static_cast<double>(known_lost) + uncovered;
  const auto blind_limit = static_cast<std::uint64_t>(BLIND_LIMIT_SECONDS * cycles_per_second_);
  const bool timed_loss =
      figures.precise_speed_known &&
      (figures.possibly_lost >= 2.0 || known_lost > 0 || figures.irregular || lost_seconds > 0.0);
  // A change at one read in FEWEST_READS_PER_CHANGE or more: the rotor outruns the reads (a
  // sample-rate cap too low for it, or a rotor faster than the loop), and what it did between
  // them no stretch of reads can tell.
  const bool outrun = polled && interval.reads >= FEWEST_READS_FOR_SPACING &&
                      level_changes * static_cast<double>(FEWEST_READS_PER_CHANGE) >=
                          static_cast<double>(interval.reads);
  figures.possible_loss = timed_loss || outrun || figures.sensor_errors > 0 ||
                          figures.sensor_lost || (polled && interval.longest >= blind_limit);
  // What it did between the reads, the count of a run included, has then no upper bound.
  if (outrun && figures.precise_speed_known) {
    figures.precise_speed_high = std::numeric_limits<double>::infinity();
  }

  if (clocked) {
    // The analyzer's own samples over its own time; the longest gap between two of them.
    const double samples = static_cast<double>(timeline.samples - timeline_.samples);
    figures.samples_per_second =
        figures.interval_seconds > 0.0 ? samples / figures.interval_seconds : 0.0;
    figures.longest_gap_seconds = lost_seconds > 0.0 ? lost_seconds
                                  : timeline.samples_per_second > 0.0
                                      ? 1.0 / timeline.samples_per_second
                                      : 0.0;
    if (lost_seconds <= 0.0 && figures.interval_seconds > 0.0 && known_lost == 0) {
      clocked_rate_ = level_changes / figures.interval_seconds;
    }
    timeline_ = timeline;
  } else {
    const double length = static_cast<double>(interval.length) / cycles_per_second_;
    figures.samples_per_second = length > 0.0 ? static_cast<double>(good_reads) / length : 0.0;
    figures.longest_gap_seconds = static_cast<double>(interval.longest) / cycles_per_second_;
  }
  figures.pulses_total = sensor_.pulses_total;
  figures.direction_changes_total = sensor_.direction_changes_total;
  for (const std::size_t direction : {CLOCKWISE, COUNTERCLOCKWISE}) {
    figures.turns_total[direction] = whole_turns(figures.pulses_total[direction], divisions_);
  }
  return figures;
}

}  // namespace kestuvan
