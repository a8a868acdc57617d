#include "platform/monitor/sampling_monitor.h"

#include <unistd.h>

#include <utility>

#include "platform/io/fd_io.h"
#include "platform/monitor/sampling_title.h"
#include "platform/process/exit_steps.h"

namespace kestuvan {
namespace {

// A blind spot this long is marked whatever the rotor's rate.
constexpr double BLIND_LIMIT_SECONDS = 0.25;

void write_end_of_run_line(void* monitor) {
  const std::string line = static_cast<LinuxSamplingMonitor*>(monitor)->end_of_run_line();
  if (!line.empty()) write_all(STDERR_FILENO, line);
}

}  // namespace

LinuxSamplingMonitor::LinuxSamplingMonitor(MonitoredSensor& sensor, std::string title)
    : sensor_(sensor),
      title_(std::move(title)),
      calibrated_from_(read_clock_pair()),
      cycles_per_second_(calibrate_cycle_clock()) {
  begin_measurement();
}

void LinuxSamplingMonitor::begin_measurement() {
  const std::uint64_t now = read_cycle_clock();
  sensor_.tally.last_read = now;
  sensor_.tally.reads = 0;
  sensor_.tally.longest = 0;
  interval_start_ = now;
  known_losses_ = sensor_.known_losses();
  marked_in_measurement_ = 0;
  PublishedFigures figures = published();
  figures.known = false;
  figures.marked_in_measurement = 0;
  publish(figures);
}

SamplingFigures LinuxSamplingMonitor::end_interval(double level_changes) {
  const ClockPair now = read_clock_pair();
  cycles_per_second_ = cycle_clock_rate(calibrated_from_, now);
  const GapInterval interval =
      close_gap_interval(sensor_.tally, interval_start_, now.cycles, level_changes);
  interval_start_ = now.cycles;
  const std::uint64_t losses = sensor_.known_losses();
  const auto blind_limit = static_cast<std::uint64_t>(BLIND_LIMIT_SECONDS * cycles_per_second_);
  const bool marked = possible_loss(interval, blind_limit) || losses != known_losses_;
  known_losses_ = losses;
  if (marked) {
    ++marked_in_measurement_;
    ++marked_since_start_;
  }
  if (interval.longest > longest_since_start_) longest_since_start_ = interval.longest;

  SamplingFigures figures;
  figures.known = true;
  const double seconds = static_cast<double>(interval.length) / cycles_per_second_;
  figures.samples_per_second = seconds > 0.0 ? static_cast<double>(interval.reads) / seconds : 0.0;
  figures.longest_gap_seconds = static_cast<double>(interval.longest) / cycles_per_second_;
  figures.possible_loss = marked;
  publish(PublishedFigures{true, figures.samples_per_second, figures.longest_gap_seconds,
                           marked_in_measurement_, marked_since_start_,
                           static_cast<double>(longest_since_start_) / cycles_per_second_});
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
    if (before % 2 == 0 && sequence_.load() == before) return figures;
  }
}

std::uint32_t LinuxSamplingMonitor::title_generation() const { return sequence_.load(); }

std::string LinuxSamplingMonitor::title_text() const { return sampling_title(title_, published()); }

std::string LinuxSamplingMonitor::end_of_run_line() const {
  return possible_loss_line(published());
}

void say_possible_losses_at_exit(LinuxSamplingMonitor& monitor) {
  add_exit_step(write_end_of_run_line, &monitor);
}

}  // namespace kestuvan
