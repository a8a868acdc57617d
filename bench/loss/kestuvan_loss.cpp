// kestuvan-loss: how many pulses the real acquisition loop loses, and whether the monitor marks
// every interval that lost some. The simulated rotor without reversal is the source of truth;
// the loop runs with the real clock and tick source on the memory display, for each rate of
// pulse-line changes in the normal and the real-time mode, while a bare loop of sensor reads
// runs at the same time on another CPU, so that both see the same machine. kestuvan-loss --help.

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/loss/loss_options.h"
#include "console/console.h"
#include "console/runtime_errors.h"
#include "measurement/refresh_period.h"
#include "measurement/sampling_gaps.h"
#include "platform/io/setup_error.h"
#include "platform/monitor/sampling_monitor.h"
#include "platform/monitor/sampling_title.h"
#include "platform/sensors/simulated_sensor.h"
#include "platform/substitutes/memory_devices.h"
#include "platform/timing/linux_clock.h"
#include "platform/timing/real_tick_source.h"
#include "platform/timing/realtime.h"
#include "program/measurement_flow.h"

namespace kestuvan {
namespace {

using Steady = std::chrono::steady_clock;
constexpr int MARKS = 1000;
// The gap column counts whole buckets: from the first power-of-two bucket at or above this.
constexpr double MANY_GAP_SECONDS = 10e-6;

// The simulated rotor, and the truth about it: the index of the level change that each read
// sees, so that a gap holding two or more changes is known, and when each of them came, so
// that each lost change is counted in the interval in whose time it was lost.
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
      const std::int64_t lost = step / 2 * 2;
      lost_ += lost;
      // The first `lost` of the read's changes were lost; change k came at (k - 0.5) / rate.
      count_in_intervals(last_index_ + 1, last_index_ + lost);
    }
    last_index_ = index;
    last_read_ = elapsed;
    ++reads_;
    return simulated_sample(rotor_, elapsed);
  }

  std::int64_t changes_made() const { return last_index_ - first_index_; }
  std::uint64_t reads() const { return reads_; }
  std::int64_t lost() const { return lost_; }
  double turns_per_minute() const { return rotor_.turns_per_minute; }

  // The open interval ends now; it is settled once a read after its end has come.
  void end_interval() {
    if (open_ < INTERVALS_KEPT) ends_[open_++] = clock_.monotonic_seconds() - start_;
  }
  // The loss of the oldest ended interval, once no read still to come can add to it.
  bool settled(bool at_the_end, std::int64_t& lost) {
    if (open_ == 0 || (!at_the_end && !(last_read_ > ends_[0]))) return false;
    lost = lost_in_[0];
    for (std::size_t i = 1; i <= open_; ++i) {
      lost_in_[i - 1] = lost_in_[i];
      if (i < open_) ends_[i - 1] = ends_[i];
    }
    lost_in_[open_] = 0;
    --open_;
    return true;
  }
  void begin_measurement() {
    open_ = 0;
    lost_in_ = {};
  }

 private:
  static constexpr std::size_t INTERVALS_KEPT = 16;

  void count_in_intervals(std::int64_t first, std::int64_t last) {
    std::int64_t from = first;
    for (std::size_t i = 0; i < open_ && from <= last; ++i) {
      // The changes before this interval's end.
      const auto before_end =
          static_cast<std::int64_t>(std::ceil(ends_[i] * changes_per_second_ + 0.5)) - 1;
      const std::int64_t to = std::min(last, before_end);
      if (to >= from) lost_in_[i] += to - from + 1;
      from = std::max(from, to + 1);
    }
    if (from <= last) lost_in_[open_] += last - from + 1;
  }

  SimulatedRotor rotor_;
  double changes_per_second_;
  Clock& clock_;
  double start_;
  std::uint64_t reads_ = 0;
  std::int64_t first_index_ = 0;
  std::int64_t last_index_ = 0;
  std::int64_t lost_ = 0;
  double last_read_ = 0.0;
  // The ended intervals not yet settled, oldest first, and the open one after them.
  std::array<double, INTERVALS_KEPT> ends_{};
  std::array<std::int64_t, INTERVALS_KEPT + 1> lost_in_{};
  std::size_t open_ = 0;
};

// The monitor as the program has it, with the truth checked at every interval once settled.
class CheckedMonitor final : public SamplingMonitor {
 public:
  CheckedMonitor(LinuxSamplingMonitor& monitor, TruthSensor& truth)
      : monitor_(monitor), truth_(truth) {}

  void begin_measurement(float divisions) override {
    monitor_.begin_measurement(divisions);
    truth_.begin_measurement();
    waiting_ = 0;
    last_end_ = Steady::now();
  }

  SamplingFigures end_interval(double level_changes, RefreshKind kind) override {
    truth_.end_interval();
    const SamplingFigures figures = monitor_.end_interval(level_changes, kind);
    const Steady::time_point now = Steady::now();
    // The first two intervals begin at the start and at the arming, not at a tick.
    if (++intervals_ > 2) {
      const double length = std::chrono::duration<double>(now - last_end_).count();
      largest_deviation_ = std::max(largest_deviation_, std::fabs(length - REFRESH_PERIOD_SECONDS));
    }
    last_end_ = now;
    counted_ += level_changes;
    longest_gap_ = std::max(longest_gap_, figures.longest_gap_seconds);
    if (figures.possible_loss) ++marked_;
    if (waiting_ < waiting_figures_.size()) {
      waiting_figures_[waiting_++] = {figures, kind == RefreshKind::Periodic && intervals_ > 2,
                                      intervals_ > 1};
    }
    check_settled(false);
    return figures;
  }

  // Every interval still waiting, with what the reads have shown.
  void finish() { check_settled(true); }

  LinuxSamplingMonitor& monitor_;
  TruthSensor& truth_;
  Steady::time_point last_end_;
  int intervals_ = 0;
  double largest_deviation_ = 0.0;
  double counted_ = 0;
  double longest_gap_ = 0.0;  // seconds, over the whole run
  int marked_ = 0;
  int unmarked_losses_ = 0;
  double speed_error_ = 0.0;  // the largest, relative, over every periodic interval
  int speeds_judged_ = 0;
  int bounds_held_ = 0;
  double widest_bound_ = 0.0;  // relative
  std::int64_t marked_lost_ = 0;
  double marked_estimate_ = 0.0;
  int loose_estimates_ = 0;  // intervals that lost 100 or more, estimated outside 0.8-1.5x (+4)

 private:
  struct Waiting {
    SamplingFigures figures;
    bool judged_speed = false;
    // The first interval, from the start to the refresh of the first pass, holds one read: no
    // rate can be known in it, and what the rotor did after that read is the next one's to see.
    bool judged_loss = false;
  };

  void check_settled(bool at_the_end) {
    std::int64_t lost = 0;
    while (waiting_ > 0 && truth_.settled(at_the_end, lost)) {
      judge(waiting_figures_[0], lost);
      for (std::size_t i = 1; i < waiting_; ++i) waiting_figures_[i - 1] = waiting_figures_[i];
      --waiting_;
    }
  }

  void judge(const Waiting& waiting, std::int64_t lost) {
    const SamplingFigures& figures = waiting.figures;
    if (waiting.judged_loss && lost > 0 && !figures.possible_loss) ++unmarked_losses_;
    if (waiting.judged_speed) {
      const double truth = truth_.turns_per_minute();
      speed_error_ = std::max(speed_error_, std::fabs(figures.precise_speed - truth) / truth);
      ++speeds_judged_;
      if (figures.precise_speed_low <= truth && truth <= figures.precise_speed_high) {
        ++bounds_held_;
      }
      widest_bound_ =
          std::max(widest_bound_, (figures.precise_speed_high - figures.precise_speed_low) / truth);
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
  }

  std::array<Waiting, 16> waiting_figures_{};
  std::size_t waiting_ = 0;
};

// The divisions at the prompt, then "f" at the first refresh after the deadline.
class TimedKeys final : public Keyboard {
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
  double reads_per_second = 0.0;
};

// The floor, in cycles, of the buckets the gap column counts.
std::uint64_t many_gaps_floor(double cycles_per_second) {
  std::uint64_t floor = 1;
  while (static_cast<double>(floor) < MANY_GAP_SECONDS * cycles_per_second) floor *= 2;
  return floor;
}

GapFigures gap_figures(const GapHistogram& histogram, double cycles_per_second,
                       std::uint64_t many_floor) {
  GapFigures figures;
  figures.p9999 = static_cast<double>(gap_quantile_bound(histogram, 0.9999)) / cycles_per_second;
  figures.many = gaps_from(histogram, many_floor);
  return figures;
}

// One row of the table: every column is a cell of it (COLUMNS below).
struct Row {
  std::string mode;
  double rate = 0.0;
  std::int64_t made = 0;
  double counted = 0;
  std::int64_t lost = 0;
  GapFigures loop;
  GapFigures bare;
  double deviation = 0.0;
  int intervals = 0;
  int marked = 0;
  int unmarked = 0;
  double speed_error = 0.0;
  int speeds_judged = 0;
  int bounds_held = 0;
  double widest_bound = 0.0;
  std::int64_t marked_lost = 0;
  double marked_estimate = 0.0;
  int loose_estimates = 0;
};

// The bare loop: the same sensor and timestamps, nothing else, on a thread of its own kept on
// the CPUs in `cpus` (off the sampling CPU in real-time mode) until `stop`.
class BareLoop {
 public:
  BareLoop(double rate, const cpu_set_t& cpus, std::uint64_t many_floor)
      : truth_(rate, clock_), monitored_(truth_), many_floor_(many_floor) {
    thread_ = std::thread([this, cpus] {
      ::pthread_setaffinity_np(::pthread_self(), sizeof cpus, &cpus);
      run();
    });
  }
  ~BareLoop() { finish(); }
  BareLoop(const BareLoop&) = delete;
  BareLoop& operator=(const BareLoop&) = delete;

  GapFigures finish() {
    stop_.store(true, std::memory_order_relaxed);
    if (thread_.joinable()) thread_.join();
    return figures_;
  }

 private:
  void run() {
    const ClockPair start = read_clock_pair();
    // As the monitor begins a measurement: gaps of 1 ms judged, never under 1 us.
    const double cycles_per_second = calibrate_cycle_clock();
    monitored_.begin(
        start.cycles, static_cast<std::uint64_t>(1e-3 * cycles_per_second),
        static_cast<std::uint64_t>(1e-6 * cycles_per_second),
        {BRIDGED_GAP_SECONDS * cycles_per_second, HARMLESS_GAP_SECONDS * cycles_per_second},
        sample_timing(SampleKind::Polled));
    while (!stop_.load(std::memory_order_relaxed)) {
      for (int i = 0; i < 4096; ++i) monitored_.read_status_port();
    }
    const ClockPair end = read_clock_pair();
    const double rate = cycle_clock_rate(start, end);
    figures_ = gap_figures(monitored_.tally.gaps.histogram, rate, many_floor_);
    figures_.longest = static_cast<double>(monitored_.tally.gaps.longest) / rate;
    figures_.reads_per_second = static_cast<double>(truth_.reads()) / (end.seconds - start.seconds);
  }

  LinuxClock clock_;
  TruthSensor truth_;
  MonitoredSensor monitored_;
  std::uint64_t many_floor_;
  std::atomic<bool> stop_{false};
  GapFigures figures_;
  std::thread thread_;
};

Row measure(const std::string& mode, double rate, double seconds, const cpu_set_t& bare_cpus,
            std::uint64_t many_floor) {
  Row row;
  row.mode = mode;
  row.rate = rate;
  BareLoop bare(rate, bare_cpus, many_floor);
  const ClockPair clock_start = read_clock_pair();
  {
    LinuxClock clock;
    LinuxClock sensor_clock;
    TruthSensor truth(rate, sensor_clock);
    MonitoredSensor monitored(truth);
    LinuxSamplingMonitor monitor(monitored);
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
    row.made = truth.changes_made();
    row.counted = checked.counted_;
    row.lost = truth.lost();
    row.loop = gap_figures(monitored.tally.gaps.histogram, rate_cycles, many_floor);
    row.loop.longest = checked.longest_gap_;
    row.loop.reads_per_second =
        static_cast<double>(truth.reads()) / (clock_end.seconds - clock_start.seconds);
    row.deviation = checked.largest_deviation_;
    row.intervals = checked.intervals_;
    row.marked = checked.marked_;
    checked.finish();
    row.unmarked = checked.unmarked_losses_;
    row.speed_error = checked.speed_error_;
    row.speeds_judged = checked.speeds_judged_;
    row.bounds_held = checked.bounds_held_;
    row.widest_bound = checked.widest_bound_;
    row.marked_lost = checked.marked_lost_;
    row.marked_estimate = checked.marked_estimate_;
    row.loose_estimates = checked.loose_estimates_;
  }
  row.bare = bare.finish();
  return row;
}

std::string ratio(double a, double b) {
  if (b <= 0.0) return a <= 0.0 ? "1.00" : "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", a / b);
  return text;
}

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", value);
  return text;
}

std::string count(std::uint64_t value) { return std::to_string(value); }

// "0.0012 %".
std::string share(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f %%", decimals, value * 100.0);
  return text;
}

// A column of the table: its header, its alignment and its cell; a new figure is one entry.
struct Column {
  std::string header;
  const char* alignment;  // "---" or "---:"
  std::string (*cell)(const Row& row);
};

std::vector<Column> columns(const std::string& gaps) {
  return {
      {"mode", "---", [](const Row& r) { return r.mode; }},
      {"changes/s", "---:", [](const Row& r) { return number(r.rate); }},
      {"changes made", "---:", [](const Row& r) { return std::to_string(r.made); }},
      {"counted", "---:", [](const Row& r) { return number(r.counted); }},
      {"lost", "---:", [](const Row& r) { return std::to_string(r.lost); }},
      {"reads/s", "---:", [](const Row& r) { return number(r.loop.reads_per_second); }},
      {"longest gap", "---:", [](const Row& r) { return duration_text(r.loop.longest); }},
      {"p99.99 gap", "---:", [](const Row& r) { return "<= " + duration_text(r.loop.p9999); }},
      {gaps, "---:", [](const Row& r) { return count(r.loop.many); }},
      {"bare loop: reads/s", "---:", [](const Row& r) { return number(r.bare.reads_per_second); }},
      {"longest", "---:", [](const Row& r) { return duration_text(r.bare.longest); }},
      {"p99.99", "---:", [](const Row& r) { return "<= " + duration_text(r.bare.p9999); }},
      {gaps, "---:", [](const Row& r) { return count(r.bare.many); }},
      {"longest, x bare",
       "---:", [](const Row& r) { return ratio(r.loop.longest, r.bare.longest); }},
      {"gaps, x bare", "---:",
       [](const Row& r) {
         return ratio(static_cast<double>(r.loop.many), static_cast<double>(r.bare.many));
       }},
      {"largest interval deviation", "---:",
       [](const Row& r) {
         return r.intervals > 2 ? duration_text(r.deviation) : std::string("-");
       }},
      {"intervals", "---:", [](const Row& r) { return std::to_string(r.intervals); }},
      {"marked", "---:", [](const Row& r) { return std::to_string(r.marked); }},
      {"unmarked losses", "---:", [](const Row& r) { return std::to_string(r.unmarked); }},
      {"precise speed: largest error",
       "---:", [](const Row& r) { return share(r.speed_error, 4); }},
      {"bound held", "---:",
       [](const Row& r) {
         return r.speeds_judged == 0 ? std::string("-")
                                     : share(static_cast<double>(r.bounds_held) /
                                                 static_cast<double>(r.speeds_judged),
                                             1);
       }},
      {"widest bound", "---:", [](const Row& r) { return share(r.widest_bound, 4); }},
      {"marked: true loss", "---:", [](const Row& r) { return std::to_string(r.marked_lost); }},
      {"marked: estimate", "---:", [](const Row& r) { return number(r.marked_estimate); }},
      {"estimate / loss", "---:",
       [](const Row& r) { return ratio(r.marked_estimate, static_cast<double>(r.marked_lost)); }},
      {"losing >= 100, estimate outside 0.8-1.5x (+4)",
       "---:", [](const Row& r) { return std::to_string(r.loose_estimates); }},
  };
}

void print_header(const std::vector<Column>& table) {
  std::string names = "|";
  std::string rule = "|";
  for (const Column& column : table) {
    names += " " + column.header + " |";
    rule += std::string(column.alignment) + "|";
  }
  std::printf("%s\n%s\n", names.c_str(), rule.c_str());
}

void print_row(const std::vector<Column>& table, const Row& row) {
  std::string line = "|";
  for (const Column& column : table) line += " " + column.cell(row) + " |";
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace
}  // namespace kestuvan

int main(int argc, char** argv) {
  using namespace kestuvan;
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const LossCommandLine line = parse_loss_arguments(arguments);
  switch (line.request) {
    case LossRequest::Help:
      std::fputs(loss_usage().data(), stdout);
      return 0;
    case LossRequest::Misuse:
      std::fprintf(stderr, "kestuvan-loss: %s\n%s", line.problem.c_str(), loss_usage().data());
      return 2;
    case LossRequest::Run:
      break;
  }
  const LossOptions& options = line.options;
  const double cycles_per_second = calibrate_cycle_clock();
  const std::uint64_t many_floor = many_gaps_floor(cycles_per_second);
  const std::vector<Column> table =
      columns("gaps \u2265 " + duration_text(static_cast<double>(many_floor) / cycles_per_second));
  std::printf("kestuvan-loss: %.3g s per row; simulated rotor without reversal, %d divisions\n\n",
              options.seconds, MARKS);
  print_header(table);
  int unmarked = 0;
  bool realtime_taken = false;
  std::string realtime_choice;
  cpu_set_t bare_cpus;
  CPU_ZERO(&bare_cpus);
  ::sched_getaffinity(0, sizeof bare_cpus, &bare_cpus);
  for (const std::string& mode : options.modes) {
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
        realtime_choice = apply_realtime_setting(setting);
        realtime_taken = true;
        // What the mode leaves to every other thread: all but the sampling CPU.
        ::sched_getaffinity(0, sizeof bare_cpus, &bare_cpus);
      } catch (const SetupError& refusal) {
        std::printf("| %s | - | cannot run here: %s |\n", mode.c_str(), refusal.what());
        continue;
      }
    }
    for (const double rate : options.rates) {
      const Row row = measure(mode, rate, options.seconds, bare_cpus, many_floor);
      print_row(table, row);
      unmarked += row.unmarked;
    }
  }
  if (realtime_taken) {
    std::printf("\n%s; %s\n", realtime_choice.c_str(), realtime_description().c_str());
  }
  return unmarked == 0 ? 0 : 1;
}
