#include "platform/monitor/sampling_monitor.h"

#include <cmath>

namespace kestuvan {
namespace {

// A blind spot this long is marked whatever the rotor's rate: a rate too slow to be measured
// in the interval says nothing about what turned while no read was made.
constexpr double BLIND_LIMIT_SECONDS = 0.25;
// Gaps this long are judged while no rate of the rotor is known yet.
constexpr double JUDGED_GAP_SECONDS = 1e-3;
// Gaps shorter than this many times the mean time between two timestamped reads are not
// judged: at rates where they could hide two changes, polling cannot keep up anyway.
constexpr std::uint64_t GAP_FLOOR_STAMPS = 4;
// The floor until the reads' own spacing is known.
constexpr double FIRST_GAP_FLOOR_SECONDS = 1e-6;
// An interval with fewer reads (the one a refresh at the start closes) says nothing of them.
constexpr std::uint64_t FEWEST_READS_FOR_FLOOR = 1000;

std::uint64_t rise(std::uint64_t now, std::uint64_t before) {
  return now > before ? now - before : 0;
}

}  // namespace

void MonitoredSensor::begin(std::uint64_t now, std::uint64_t floor_cap, std::uint64_t floor_min) {
  tally.last_read = now;
  tally.reads = 0;
  tally.longest = 0;
  begin_loss_tally(losses, floor_cap, floor_min);
  lines = CountedLines{};
  edges = EdgeRun{};
  edge_times_from_source = false;
  pulses_total = {};
  direction_changes_total = {};
  settled_status_ = UNSETTLED;
}

// Only a read whose value differs from the settled one comes here, so an idle pass pays one
// compare; the clock is read for the counted changes alone.
void MonitoredSensor::note_status(std::uint8_t status, std::uint64_t stamped) {
  const LineStep step = step_counted_lines(lines, status);
  settled_status_ = lines_settled(lines) ? status : UNSETTLED;
  if (step == LineStep::None) return;
  // The gap before the change is judged before the change closes its spacing.
  const std::uint64_t now = stamped != 0 ? stamped : read_cycle_clock();
  const bool gap_in_read = stamped == 0 && stamp(now);
  const std::size_t direction = lines.direction == 0.0F ? 0 : 1;
  if (step == LineStep::Reversal) {
    ++direction_changes_total[direction];
    note_reversal(edges);
    return;
  }
  ++pulses_total[direction];
  note_counted_change(losses, now);
  // The clock was read after the read: its change may have come before the gap or after it.
  if (gap_in_read) losses.pending.end = GapEnd::Unseen;
  const std::int64_t source_time = sensor_.delivered_edge_time_ns();
  const bool from_source = source_time != NO_EDGE_TIME;
  if (from_source != edge_times_from_source) {
    note_reversal(edges);  // two clocks' times never share a span
    edge_times_from_source = from_source;
  }
  note_edge(edges, from_source ? source_time : static_cast<std::int64_t>(now));
}

LinuxSamplingMonitor::LinuxSamplingMonitor(MonitoredSensor& sensor)
    : sensor_(sensor),
      calibrated_from_(read_clock_pair()),
      cycles_per_second_(calibrate_cycle_clock()) {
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
                static_cast<std::uint64_t>(FIRST_GAP_FLOOR_SECONDS * cycles_per_second_));
  timeline_ = sensor_.source_timeline();
  const double seconds = interval_clock_seconds(now, timeline_);
  interval_start_ = now.cycles;
  interval_start_seconds_ = seconds;
  periodic_start_seconds_ = seconds;
  periodic_start_is_refresh_ = false;
  previous_rate_ = 0.0;
  clocked_rate_ = 0.0;
  known_losses_ = sensor_.known_losses();
  failed_reads_ = sensor_.fault().failed_reads;
}

SamplingFigures LinuxSamplingMonitor::end_interval(double level_changes, RefreshKind kind) {
  const ClockPair now = read_clock_pair();
  cycles_per_second_ = cycle_clock_rate(calibrated_from_, now);
  const GapInterval interval =
      close_gap_interval(sensor_.tally, interval_start_, now.cycles, level_changes);
  // The span of the precise speed, where its times are the cycle clock's as the gaps' are.
  const bool cycle_span = !sensor_.edge_times_from_source && sensor_.edges.in_interval >= 2;
  const LossInterval loss =
      close_loss_interval(sensor_.losses, previous_rate_,
                          cycle_span ? static_cast<std::uint64_t>(sensor_.edges.first) : 0,
                          cycle_span ? static_cast<std::uint64_t>(sensor_.edges.latest) : 0);
  previous_rate_ = loss.rate;
  // Below a few times the time between two timestamped reads, every gap would be judged.
  if (interval.reads >= FEWEST_READS_FOR_FLOOR) {
    sensor_.losses.floor_min =
        GAP_FLOOR_STAMPS * READS_PER_STAMP * interval.length / interval.reads;
  }
  interval_start_ = now.cycles;

  // A clocked source's intervals are measured on its own clock, the recording's or the
  // analyzer's: the refresh comes at a tick of it.
  const SourceTimeline timeline = sensor_.source_timeline();
  const double seconds = interval_clock_seconds(now, timeline);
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

  // Polled reads may hide changes in their gaps; a queued or counted source says what it lost,
  // a clocked one the time it could not cover.
  const bool polled = sensor_.sample_kind() == SampleKind::Polled;
  const bool clocked = sensor_.sample_kind() == SampleKind::Clocked;
  const bool source_times = sensor_.edge_times_from_source;
  figures.precise_speed = precise_speed(
      sensor_.edges,
      source_times ? std::llround(seconds * 1e9) : static_cast<std::int64_t>(now.cycles),
      source_times ? 1e9 : cycles_per_second_, divisions_, polled ? loss.lost_within : 0.0);
  begin_edge_interval(sensor_.edges);
  figures.precise_speed_known = true;
  figures.precise_speed_low = figures.precise_speed;
  figures.precise_speed_high = figures.precise_speed;

  const SensorFault fault = sensor_.fault();
  figures.sensor_errors = rise(fault.failed_reads, failed_reads_);
  failed_reads_ = fault.failed_reads;
  if (figures.sensor_errors > 0) figures.error_number = fault.error_number;
  const std::uint64_t good_reads = rise(interval.reads, figures.sensor_errors);
  figures.sensor_lost = fault.device_gone || (figures.sensor_errors > 0 && good_reads == 0);

  const std::uint64_t losses = sensor_.known_losses();
  const std::uint64_t known_lost = rise(losses, known_losses_);
  known_losses_ = losses;
  figures.possibly_lost = (polled ? loss.possibly_lost : 0.0) + static_cast<double>(known_lost);
  const auto blind_limit = static_cast<std::uint64_t>(BLIND_LIMIT_SECONDS * cycles_per_second_);
  // A clocked source's time no sample covered: its changes at the latest clean rate.
  const double lost_seconds =
      clocked ? static_cast<double>(timeline.lost_ns - timeline_.lost_ns) * 1e-9 : 0.0;
  if (lost_seconds > 0.0) figures.possibly_lost += std::ceil(clocked_rate_ * lost_seconds);
  figures.possible_loss = figures.possibly_lost >= 2.0 || known_lost > 0 || figures.irregular ||
                          figures.sensor_errors > 0 || figures.sensor_lost ||
                          (polled && interval.longest >= blind_limit) || lost_seconds > 0.0;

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
