#include "platform/monitor/sampling_monitor.h"

#include <unistd.h>

#include <cmath>
#include <utility>

#include "platform/io/fd_io.h"
#include "platform/monitor/sampling_title.h"
#include "platform/process/exit_steps.h"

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

void write_end_of_run_line(void* monitor) {
  const std::string line = static_cast<LinuxSamplingMonitor*>(monitor)->end_of_run_line();
  if (!line.empty()) write_all(STDERR_FILENO, line);
}

std::uint64_t rise(std::uint64_t now, std::uint64_t before) {
  return now > before ? now - before : 0;
}

}  // namespace

void MonitoredSensor::begin(std::uint64_t now, std::uint64_t floor_cap, std::uint64_t floor_min,
                            std::uint64_t bridge_limit, const SampleTiming& timing) {
  begin_sampling_tally(tally, now, timing, floor_cap, floor_min, bridge_limit);
  lines = CountedLines{};
  pulses_total = {};
  direction_changes_total = {};
  settled_status_ = UNSETTLED;
  source_edge_times_ = timing.edge_times == EdgeTimes::Source;
  start_pulse_possible_ = true;
}

// Only a read whose value differs from the settled one comes here, so an idle pass pays one
// compare; no clock is read for a change: its window closes at the next stamp.
void MonitoredSensor::note_status(std::uint8_t status, bool stamped) {
  const LineStep step = step_counted_lines(lines, status);
  settled_status_ = lines_settled(lines) ? status : UNSETTLED;
  if (start_pulse_possible_ && lines.pulse != 0.0F) start_pulse_possible_ = false;
  if (step == LineStep::None) return;
  const std::size_t direction = lines.direction == 0.0F ? 0 : 1;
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

LinuxSamplingMonitor::LinuxSamplingMonitor(MonitoredSensor& sensor, std::string title,
                                           std::string device, TextEncoding encoding)
    : sensor_(sensor),
      title_(std::move(title)),
      device_(std::move(device)),
      encoding_(encoding),
      calibrated_from_(read_clock_pair()),
      cycles_per_second_(calibrate_cycle_clock()),
      timing_(sample_timing(sensor.sample_kind())) {
  begin_measurement(0.0F);
}

void LinuxSamplingMonitor::begin_measurement(float divisions) {
  divisions_ = divisions;
  const ClockPair now = read_clock_pair();
  sensor_.begin(now.cycles, static_cast<std::uint64_t>(JUDGED_GAP_SECONDS * cycles_per_second_),
                static_cast<std::uint64_t>(FIRST_GAP_FLOOR_SECONDS * cycles_per_second_),
                static_cast<std::uint64_t>(BRIDGED_GAP_SECONDS * cycles_per_second_), timing_);
  interval_start_ = now.cycles;
  interval_start_seconds_ = now.seconds;
  periodic_start_seconds_ = now.seconds;
  periodic_start_is_refresh_ = false;
  known_losses_ = sensor_.known_losses();
  failed_reads_ = sensor_.fault().failed_reads;
  totals_.known = false;
  totals_.marked_in_measurement = 0;
  totals_.possibly_lost_in_measurement = 0.0;
  totals_.precise_speed = 0.0;
  totals_.precise_speed_low = 0.0;
  totals_.precise_speed_high = 0.0;
  totals_.untimed = timing_.edge_times == EdgeTimes::None;
  totals_.sensor_errors = 0;
  const PublishedFigures before = published();
  totals_.samples_per_second = before.samples_per_second;
  totals_.longest_gap_seconds = before.longest_gap_seconds;
  publish(totals_);
}

SamplingFigures LinuxSamplingMonitor::end_interval(double level_changes, RefreshKind kind) {
  const ClockPair now = read_clock_pair();
  cycles_per_second_ = cycle_clock_rate(calibrated_from_, now);
  const std::uint64_t losses = sensor_.known_losses();
  const std::uint64_t known_lost = rise(losses, known_losses_);
  known_losses_ = losses;
  // The edges' times are the source's nanoseconds or the stamps' cycles.
  const bool source_times = timing_.edge_times == EdgeTimes::Source;
  const SampledInterval sampled = close_sampling_interval(
      sensor_.tally, now.cycles,
      source_times ? std::llround(now.seconds * 1e9) : static_cast<std::int64_t>(now.cycles),
      source_times ? 1e9 : cycles_per_second_, divisions_, known_lost);
  const GapInterval interval =
      close_gap_interval(sensor_.tally.gaps, interval_start_, now.cycles, level_changes);
  // Below a few times the time between two timestamped reads, every gap would be judged.
  if (interval.reads >= FEWEST_READS_FOR_FLOOR) {
    sensor_.tally.floor_min = GAP_FLOOR_STAMPS * READS_PER_STAMP * interval.length / interval.reads;
  }
  sensor_.tally.bridge_limit = static_cast<std::uint64_t>(BRIDGED_GAP_SECONDS * cycles_per_second_);
  interval_start_ = now.cycles;

  SamplingFigures figures;
  figures.known = true;
  figures.interval_seconds = now.seconds - interval_start_seconds_;
  interval_start_seconds_ = now.seconds;
  if (kind == RefreshKind::Periodic) {
    figures.irregular =
        periodic_start_is_refresh_ && irregular_interval(now.seconds - periodic_start_seconds_);
    periodic_start_seconds_ = now.seconds;
    periodic_start_is_refresh_ = true;
  }

  figures.untimed = timing_.edge_times == EdgeTimes::None;
  if (!figures.untimed) {
    figures.precise_speed = sampled.speed.figure;
    figures.precise_speed_low = sampled.speed.low;
    figures.precise_speed_high = sampled.speed.high;
  }

  const SensorFault fault = sensor_.fault();
  figures.sensor_errors = rise(fault.failed_reads, failed_reads_);
  failed_reads_ = fault.failed_reads;
  const std::uint64_t good_reads = rise(interval.reads, figures.sensor_errors);
  figures.sensor_lost = fault.device_gone || (figures.sensor_errors > 0 && good_reads == 0);

  // Polled reads may hide changes in their gaps; a queued or counted source says what it lost;
  // between a script's samples nothing can be lost.
  const bool polled = timing_.gaps_may_hide;
  figures.possibly_lost = (polled ? sampled.possibly_lost : 0.0) + static_cast<double>(known_lost);
  const auto blind_limit = static_cast<std::uint64_t>(BLIND_LIMIT_SECONDS * cycles_per_second_);
  const bool timed_loss =
      !figures.untimed && (figures.possibly_lost >= 2.0 || known_lost > 0 || figures.irregular);
  figures.possible_loss = timed_loss || figures.sensor_errors > 0 || figures.sensor_lost ||
                          (polled && interval.longest >= blind_limit);

  const double seconds = static_cast<double>(interval.length) / cycles_per_second_;
  figures.samples_per_second = seconds > 0.0 ? static_cast<double>(good_reads) / seconds : 0.0;
  figures.longest_gap_seconds = static_cast<double>(interval.longest) / cycles_per_second_;
  figures.pulses_total = sensor_.pulses_total;
  figures.direction_changes_total = sensor_.direction_changes_total;

  totals_.known = true;
  totals_.samples_per_second = figures.samples_per_second;
  totals_.longest_gap_seconds = figures.longest_gap_seconds;
  totals_.precise_speed = figures.precise_speed;
  totals_.precise_speed_low = figures.precise_speed_low;
  totals_.precise_speed_high = figures.precise_speed_high;
  totals_.untimed = figures.untimed;
  totals_.sensor_errors = figures.sensor_errors;
  if (figures.sensor_errors > 0) totals_.error_number = fault.error_number;
  totals_.failed_reads_since_start += figures.sensor_errors;
  totals_.sensor_lost = totals_.sensor_lost || figures.sensor_lost;
  if (figures.possible_loss) {
    ++totals_.marked_in_measurement;
    ++totals_.marked_since_start;
    totals_.possibly_lost_in_measurement += figures.possibly_lost;
    totals_.possibly_lost_since_start += figures.possibly_lost;
  }
  if (figures.irregular) ++totals_.irregular_since_start;
  const double longest = figures.longest_gap_seconds;
  if (longest > totals_.longest_gap_since_start) totals_.longest_gap_since_start = longest;
  publish(totals_);
  return figures;
}

// Every access sequentially consistent: the one order of all of them keeps a reader that saw
// the same even sequence before and after from mixing two intervals' figures.
void LinuxSamplingMonitor::publish(const PublishedFigures& figures) {
  const std::uint32_t sequence = sequence_.load();
  sequence_.store(sequence + 1);
  known_.store(figures.known);
  samples_per_second_.store(figures.samples_per_second);
  longest_gap_seconds_.store(figures.longest_gap_seconds);
  marked_in_measurement_published_.store(figures.marked_in_measurement);
  marked_since_start_published_.store(figures.marked_since_start);
  longest_gap_since_start_.store(figures.longest_gap_since_start);
  precise_speed_.store(figures.precise_speed);
  precise_speed_low_.store(figures.precise_speed_low);
  precise_speed_high_.store(figures.precise_speed_high);
  untimed_.store(figures.untimed);
  possibly_lost_in_measurement_.store(figures.possibly_lost_in_measurement);
  possibly_lost_since_start_.store(figures.possibly_lost_since_start);
  irregular_since_start_.store(figures.irregular_since_start);
  sensor_errors_.store(figures.sensor_errors);
  error_number_.store(figures.error_number);
  failed_reads_since_start_.store(figures.failed_reads_since_start);
  sensor_lost_.store(figures.sensor_lost);
  sequence_.store(sequence + 2);
}

PublishedFigures LinuxSamplingMonitor::published() const {
  for (;;) {
    const std::uint32_t before = sequence_.load();
    PublishedFigures figures;
    figures.known = known_.load();
    figures.samples_per_second = samples_per_second_.load();
    figures.longest_gap_seconds = longest_gap_seconds_.load();
    figures.marked_in_measurement = marked_in_measurement_published_.load();
    figures.marked_since_start = marked_since_start_published_.load();
    figures.longest_gap_since_start = longest_gap_since_start_.load();
    figures.precise_speed = precise_speed_.load();
    figures.precise_speed_low = precise_speed_low_.load();
    figures.precise_speed_high = precise_speed_high_.load();
    figures.untimed = untimed_.load();
    figures.possibly_lost_in_measurement = possibly_lost_in_measurement_.load();
    figures.possibly_lost_since_start = possibly_lost_since_start_.load();
    figures.irregular_since_start = irregular_since_start_.load();
    figures.sensor_errors = sensor_errors_.load();
    figures.error_number = error_number_.load();
    figures.failed_reads_since_start = failed_reads_since_start_.load();
    figures.sensor_lost = sensor_lost_.load();
    if (before % 2 == 0 && sequence_.load() == before) return figures;
  }
}

std::uint32_t LinuxSamplingMonitor::title_generation() const { return sequence_.load(); }

std::string LinuxSamplingMonitor::title_text() const {
  return sampling_title(title_, published(), encoding_);
}

std::string LinuxSamplingMonitor::end_of_run_line() const {
  const PublishedFigures figures = published();
  if (figures.sensor_lost) return sensor_error_line(device_, figures);
  return possible_loss_line(figures, encoding_) + sensor_error_line(device_, figures);
}

void say_possible_losses_at_exit(LinuxSamplingMonitor& monitor) {
  add_exit_step(write_end_of_run_line, &monitor);
}

}  // namespace kestuvan
