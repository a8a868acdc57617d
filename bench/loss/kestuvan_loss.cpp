// kestuvan-loss: how many pulses the real acquisition loop loses, and whether the monitor marks
// every interval that lost some. The simulated rotor without reversal is the source of truth;
// the loop runs with the real clock and tick source on the memory display, for each rate of
// pulse-line changes in the normal and the real-time mode, beside a bare loop of sensor reads.
//   kestuvan-loss [--seconds=T] [--modes=M,M,...] [RATE...]
// Modes: normal, realtime (as KESTUVAN_REALTIME=1 takes it up), realtime-other and
// realtime-fifo (the sampling thread under SCHED_OTHER or SCHED_FIFO); one real-time mode a run.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/runtime_errors.h"
#include "measurement/measurement_flow.h"
#include "measurement/sampling_gaps.h"
#include "platform/linux_clock.h"
#include "platform/memory_devices.h"
#include "platform/real_tick_source.h"
#include "platform/realtime.h"
#include "platform/sampling_monitor.h"
#include "platform/sampling_title.h"
#include "platform/sensors/simulated_sensor.h"
#include "platform/setup_error.h"

namespace kestuvan {
namespace {

using Steady = std::chrono::steady_clock;
constexpr int MARKS = 1000;
constexpr double INTERVAL_SECONDS = 18.0 * 65536.0 / 1193182.0;
constexpr double MANY_GAP_SECONDS = 10e-6;

double seconds_since(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

// The simulated rotor, and the truth about it: the index of the level change that each read
// sees, so that a gap holding two or more changes is known.
class TruthSensor final : public SensorPort {
 public:
  TruthSensor(double changes_per_second, Clock& clock)
      : rotor_{changes_per_second * 60.0 / MARKS, MARKS, 0.0, 0.0},
        changes_per_second_(changes_per_second),
        clock_(clock),
        start_(clock.monotonic_seconds()) {}

  std::uint8_t read_status_port() override {
    const double elapsed = clock_.monotonic_seconds() - start_;
    // The simulated sensor's own position: half a mark from the start, one change per mark.
    const auto index = static_cast<std::int64_t>(std::floor(0.5 + changes_per_second_ * elapsed));
    if (reads_ == 0) first_index_ = index;
    const std::int64_t step = index - last_index_;
    if (reads_ > 0 && step >= 2) {
      lost_ += step / 2 * 2;
      lost_in_interval_ = true;
      // --- reading: the loss of each interval ---
      interval_lost_ += step / 2 * 2;
      // --- end reading ---
    }
    last_index_ = index;
    ++reads_;
    return simulated_sample(rotor_, elapsed);
  }

  std::int64_t changes_made() const { return last_index_ - first_index_; }
  std::int64_t lost() const { return lost_; }
  bool take_interval_loss() {
    const bool lost = lost_in_interval_;
    lost_in_interval_ = false;
    return lost;
  }
  // --- reading: the loss of each interval ---
  std::int64_t take_interval_lost() {
    const std::int64_t lost = interval_lost_;
    interval_lost_ = 0;
    return lost;
  }
  double turns_per_minute() const { return rotor_.turns_per_minute; }
  // --- end reading ---

 private:
  SimulatedRotor rotor_;
  double changes_per_second_;
  Clock& clock_;
  double start_;
  std::uint64_t reads_ = 0;
  std::int64_t first_index_ = 0;
  std::int64_t last_index_ = 0;
  std::int64_t lost_ = 0;
  bool lost_in_interval_ = false;
  std::int64_t interval_lost_ = 0;  // reading
};

// The monitor as the program has it, with the truth checked at every interval's end.
class CheckedMonitor final : public SamplingMonitor {
 public:
  CheckedMonitor(LinuxSamplingMonitor& monitor, TruthSensor& truth)
      : monitor_(monitor), truth_(truth) {}

  void begin_measurement(float divisions) override {
    monitor_.begin_measurement(divisions);
    truth_.take_interval_loss();
    truth_.take_interval_lost();  // reading
    last_end_ = Steady::now();
  }

  SamplingFigures end_interval(double level_changes, RefreshKind kind) override {
    const SamplingFigures figures = monitor_.end_interval(level_changes, kind);
    const Steady::time_point now = Steady::now();
    // The first two intervals begin at the start and at the arming, not at a tick.
    if (++intervals_ > 2) {
      const double length = std::chrono::duration<double>(now - last_end_).count();
      largest_deviation_ = std::max(largest_deviation_, std::fabs(length - INTERVAL_SECONDS));
    }
    last_end_ = now;
    counted_ += level_changes;
    if (figures.possible_loss) ++marked_;
    if (truth_.take_interval_loss() && !figures.possible_loss) ++unmarked_losses_;
    // --- reading: the precise speed against the truth, the estimate against the loss ---
    const std::int64_t lost = truth_.take_interval_lost();
    if (intervals_ > 2 && kind == RefreshKind::Periodic && !figures.possible_loss) {
      const double truth = truth_.turns_per_minute();
      speed_error_ = std::max(speed_error_, std::fabs(figures.precise_speed - truth) / truth);
    }
    if (figures.possible_loss) {
      marked_lost_ += lost;
      marked_estimate_ += figures.possibly_lost;
    }
    const auto truth = static_cast<double>(lost);
    if (lost >= 100 &&
        !(figures.possibly_lost >= 0.8 * truth && figures.possibly_lost <= 1.5 * truth + 4.0)) {
      ++loose_estimates_;
    }
    // --- end reading ---
    return figures;
  }

  LinuxSamplingMonitor& monitor_;
  TruthSensor& truth_;
  Steady::time_point last_end_;
  int intervals_ = 0;
  double largest_deviation_ = 0.0;
  double counted_ = 0;
  int marked_ = 0;
  int unmarked_losses_ = 0;
  // --- reading ---
  double speed_error_ = 0.0;  // the largest, relative
  std::int64_t marked_lost_ = 0;
  double marked_estimate_ = 0.0;
  int loose_estimates_ = 0;  // intervals that lost 100 or more, estimated outside 0.8-1.5x (+4)
  // --- end reading ---
};

// The divisions at the prompt, then "f" at the first refresh after the deadline.
class TimedKeys final : public KeyBoard {
 public:
  explicit TimedKeys(Steady::time_point deadline) : deadline_(deadline) {}
  bool poll(PcKey& key) override {
    if (Steady::now() < deadline_) return false;
    key = PcKey{'f', 0x21};
    return true;
  }
  PcKey wait() override {
    const char c = typed_ < prompt_.size() ? prompt_[typed_++] : '\r';
    return PcKey{static_cast<std::uint8_t>(c), 0};
  }
  std::size_t waiting() override { return 0; }
  void flush() override {}

 private:
  Steady::time_point deadline_;
  std::string prompt_ = std::to_string(MARKS) + "\r";
  std::size_t typed_ = 0;
};

struct GapFigures {
  double longest = 0.0;  // seconds
  double p9999 = 0.0;    // the upper bound of its power-of-two bucket, seconds
  std::uint64_t many = 0;
};

GapFigures gap_figures(const GapHistogram& histogram, double cycles_per_second) {
  std::uint64_t many_floor = 1;
  while (static_cast<double>(many_floor) < MANY_GAP_SECONDS * cycles_per_second) many_floor *= 2;
  GapFigures figures;
  figures.p9999 = static_cast<double>(gap_quantile_bound(histogram, 0.9999)) / cycles_per_second;
  figures.many = gaps_from(histogram, many_floor);
  return figures;
}

struct Row {
  std::int64_t made = 0;
  double counted = 0;
  std::int64_t lost = 0;
  GapFigures loop;
  GapFigures bare;
  double deviation = 0.0;
  int intervals = 0;
  int marked = 0;
  int unmarked = 0;
  // --- reading ---
  double speed_error = 0.0;
  std::int64_t marked_lost = 0;
  double marked_estimate = 0.0;
  int loose_estimates = 0;
  // --- end reading ---
};

Row measure(double rate, double seconds) {
  Row row;
  const ClockPair clock_start = read_clock_pair();
  double program_seconds = seconds;
  {
    LinuxClock clock;
    LinuxClock sensor_clock;
    TruthSensor truth(rate, sensor_clock);
    MonitoredSensor monitored(truth);
    LinuxSamplingMonitor monitor(monitored, "kestuvan-loss");
    CheckedMonitor checked(monitor, truth);
    MemoryDisplay display;
    TimedKeys keys(Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                       std::chrono::duration<double>(seconds)));
    MemorySystemConsole system;
    RealTickSource ticks;
    Console console{Devices{monitored, display, keys, system, clock, ticks, &checked}};
    start_services(console);
    try {
      run_measurement(console);
    } catch (const ProcessExit&) {
    }
    const ClockPair clock_end = read_clock_pair();
    const double rate_cycles = cycle_clock_rate(clock_start, clock_end);
    program_seconds = clock_end.seconds - clock_start.seconds;
    row.made = truth.changes_made();
    row.counted = checked.counted_;
    row.lost = truth.lost();
    row.loop = gap_figures(monitored.tally.histogram, rate_cycles);
    row.loop.longest = monitor.published().longest_gap_since_start;
    row.deviation = checked.largest_deviation_;
    row.intervals = checked.intervals_;
    row.marked = checked.marked_;
    row.unmarked = checked.unmarked_losses_;
    // --- reading ---
    row.speed_error = checked.speed_error_;
    row.marked_lost = checked.marked_lost_;
    row.marked_estimate = checked.marked_estimate_;
    row.loose_estimates = checked.loose_estimates_;
    // --- end reading ---
  }
  // The bare loop: the same sensor and timestamps, nothing else, as long as the program ran.
  LinuxClock sensor_clock;
  TruthSensor truth(rate, sensor_clock);
  MonitoredSensor bare(truth);
  const ClockPair bare_start = read_clock_pair();
  bare.tally.last_read = bare_start.cycles;
  const Steady::time_point start = Steady::now();
  std::uint64_t longest = 0;
  while (seconds_since(start) < program_seconds) {
    for (int i = 0; i < 4096; ++i) bare.read_status_port();
  }
  longest = bare.tally.longest;
  const double bare_rate = cycle_clock_rate(bare_start, read_clock_pair());
  row.bare = gap_figures(bare.tally.histogram, bare_rate);
  row.bare.longest = static_cast<double>(longest) / bare_rate;
  return row;
}

std::string ratio(double a, double b) {
  if (b <= 0.0) return a <= 0.0 ? "1.00" : "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", a / b);
  return text;
}

void print_header() {
  std::printf(
      "| mode | changes/s | changes made | counted | lost | longest gap | p99.99 gap | gaps over "
      "10 us | bare loop: longest | p99.99 | gaps over 10 us | longest, x bare | gaps, x bare | "
      "largest interval deviation | intervals | marked | unmarked losses |\n"
      "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
}

void print_row(const char* mode, double rate, const Row& row) {
  std::printf(
      "| %s | %.0f | %lld | %.0f | %lld | %s | %s | %llu | %s | %s | %llu | %s | %s | %s | "
      "%d | %d | %d |\n",
      mode, rate, static_cast<long long>(row.made), row.counted, static_cast<long long>(row.lost),
      duration_text(row.loop.longest).c_str(), ("<= " + duration_text(row.loop.p9999)).c_str(),
      static_cast<unsigned long long>(row.loop.many), duration_text(row.bare.longest).c_str(),
      ("<= " + duration_text(row.bare.p9999)).c_str(),
      static_cast<unsigned long long>(row.bare.many),
      ratio(row.loop.longest, row.bare.longest).c_str(),
      ratio(static_cast<double>(row.loop.many), static_cast<double>(row.bare.many)).c_str(),
      row.intervals > 2 ? duration_text(row.deviation).c_str() : "-", row.intervals, row.marked,
      row.unmarked);
  std::fflush(stdout);
}

// --- reading: the precise speed and the loss estimate of each row, in a table of their own ---
struct ReadingRow {
  std::string mode;
  double rate = 0.0;
  Row row;
};

void print_reading_table(const std::vector<ReadingRow>& rows) {
  std::printf(
      "\n| mode | changes/s | precise speed: largest error | marked intervals: true loss | "
      "estimate | estimate / loss | intervals losing >= 100 estimated outside 0.8-1.5x (+4) |\n"
      "|---|---:|---:|---:|---:|---:|---:|\n");
  for (const ReadingRow& r : rows) {
    std::printf("| %s | %.0f | %.4f %% | %lld | %.0f | %s | %d |\n", r.mode.c_str(), r.rate,
                r.row.speed_error * 100.0, static_cast<long long>(r.row.marked_lost),
                r.row.marked_estimate,
                ratio(r.row.marked_estimate, static_cast<double>(r.row.marked_lost)).c_str(),
                r.row.loose_estimates);
  }
}
// --- end reading ---

}  // namespace
}  // namespace kestuvan

int main(int argc, char** argv) {
  using namespace kestuvan;
  double seconds = 10.0;
  std::vector<double> rates;
  std::vector<std::string> modes = {"normal", "realtime"};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--seconds=")) {
      seconds = std::strtod(argv[i] + 10, nullptr);
    } else if (arg.starts_with("--modes=")) {
      modes.clear();
      std::string list(arg.substr(8));
      for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        modes.push_back(list.substr(at, comma - at));
        at = comma + 1;
      }
    } else {
      rates.push_back(std::strtod(argv[i], nullptr));
    }
  }
  if (rates.empty()) rates = {1e3, 1e4, 1e5, 1e6};
  if (!(seconds > 0.0)) seconds = 10.0;
  std::printf("kestuvan-loss: %.3g s per row; simulated rotor without reversal, %d divisions\n\n",
              seconds, MARKS);
  print_header();
  int unmarked = 0;
  bool realtime_taken = false;
  std::vector<ReadingRow> reading_rows;  // reading
  for (const std::string& mode : modes) {
    if (mode != "normal") {
      RealtimeSetting setting;
      setting.on = true;
      setting.policy = mode == "realtime-fifo"    ? SamplingPolicy::Fifo
                       : mode == "realtime-other" ? SamplingPolicy::Other
                                                  : SamplingPolicy::Chosen;
      if (realtime_taken) {
        std::printf("| %s | - | only one real-time mode per run: run it on its own |\n",
                    mode.c_str());
        continue;
      }
      try {
        apply_realtime_setting(setting);
        realtime_taken = true;
      } catch (const SetupError& refusal) {
        std::printf("| %s | - | cannot run here: %s |\n", mode.c_str(), refusal.what());
        continue;
      }
    }
    for (const double rate : rates) {
      const Row row = measure(rate, seconds);
      print_row(mode.c_str(), rate, row);
      reading_rows.push_back({mode, rate, row});  // reading
      unmarked += row.unmarked;
    }
  }
  print_reading_table(reading_rows);  // reading
  if (realtime_taken) std::printf("\nreal-time mode: %s\n", realtime_description().c_str());
  return unmarked == 0 ? 0 : 1;
}
