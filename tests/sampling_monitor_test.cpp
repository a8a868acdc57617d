/*
 * Checks how sensor reads become sampling figures and how those figures become text. A
 * MonitoredSensor wraps a source and tallies its reads, the LinuxSamplingMonitor closes each
 * interval into SamplingFigures, and a FiguresBoard adds them to its sums for the title and the
 * end-of-run line. A measurement has to begin before its reads are counted, and each end both
 * closes an interval and opens the next. Three spans are kept apart: the latest interval, the
 * measurement, which a new begin clears, and the run, which it does not.
 */
#include "platform/monitor/sampling_monitor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

#include "measurement/counting.h"
#include "measurement/measurement_state.h"
#include "measurement/sampling_gaps.h"
#include "measurement/sensor_decoding.h"
#include "platform/export/figures_board.h"
#include "platform/monitor/sampling_title.h"
#include "platform/sensors/scripted_sensor.h"
#include "platform/timing/real_tick_source.h"

namespace kestuvan {
namespace {

// From 100 the stamps give gaps of 10, 20, 1, 69, 0 and 1. A step back still moves last_read,
// which is why 151 after 150 is a gap of 1 and not a second 0. Histogram slots go by bit length:
// slot 4 holds 8 to 15, slot 5 holds 16 to 31, slot 7 holds 64 to 127.
TEST(GapTally, TheLongestGapAndTheHistogramFollowTheReads) {
  GapTally tally;
  tally.last_read = 100;
  for (const std::uint64_t now : {110, 130, 131, 200, 150 /* a step back */, 151}) {
    note_stamp(tally, now);
  }
  for (int i = 0; i < 6; ++i) {
    // Reading the clock at every read would be costly, so count_read answers true once in
    // READS_PER_STAMP reads, when a stamp is due. Counting and stamping are separate: the six
    // stamps above added nothing to reads.
    EXPECT_EQ(count_read(tally), (i + 1) % READS_PER_STAMP == 0);
  }
  EXPECT_EQ(tally.reads, 6U);
  EXPECT_EQ(tally.longest, 69U);
  EXPECT_EQ(tally.histogram[0], 1U) << "the step back counts as a gap of 0";
  EXPECT_EQ(tally.histogram[1], 2U) << "gaps of 1";
  EXPECT_EQ(tally.histogram[4], 1U) << "10";
  EXPECT_EQ(tally.histogram[5], 1U) << "20";
  EXPECT_EQ(tally.histogram[7], 1U) << "69";
  // The gap still open at the close, 160 - 151 = 9, competes with the stamped ones, and 69 stays
  // the longest.
  const GapInterval interval = close_gap_interval(tally, 90, 160, 3);
  EXPECT_EQ(interval.reads, 6U);
  EXPECT_EQ(interval.length, 70U);
  EXPECT_EQ(interval.longest, 69U);
  EXPECT_EQ(tally.reads, 0U) << "the next interval begins";
  EXPECT_EQ(tally.longest, 0U);
  EXPECT_EQ(tally.histogram[7], 1U) << "the histogram covers the whole run";
  // Sorted, the gaps are 0, 1, 1, 10, 20, 69. Half of them are reached at 1, whose slot ends below
  // 2; all of them at 69, whose slot ends below 128. The result is thus an upper bound, not the
  // gap itself.
  EXPECT_EQ(gap_quantile_bound(tally.histogram, 0.5), 2U);
  EXPECT_EQ(gap_quantile_bound(tally.histogram, 1.0), 128U);
  EXPECT_EQ(gaps_from(tally.histogram, 16), 2U);
  // Reads not yet timestamped when the interval closes: their time counts in this interval.
  EXPECT_EQ(close_gap_interval(tally, 160, 400, 0).longest, 249U);
  // Closing an interval leaves last_read at 151, so a gap across the boundary counts in both: 400
  // - 151 = 249 before it, and 420 - 151 = 269 after it.
  note_stamp(tally, 420);
  EXPECT_EQ(close_gap_interval(tally, 400, 421, 0).longest, 269U) << "and in the next one";
}

TEST(IrregularInterval, MoreThanTwoPerCentFrom18Ticks) {
  const struct {
    double seconds;
    bool irregular;
  } cases[] = {
      {0.98866, false},
      {0.98866 * 1.019, false},
      {0.98866 * 0.981, false},
      {1.130, true},
      {0.847, true},
      {0.98866 * 1.021, true},
      {0.0, true},
  };
  // 18 ticks last 0.98866 s, so the cases straddle the limit closely: a factor of 1.019 is 1.0074
  // s and passes, 1.021 is 1.0094 s and does not. A length of zero is irregular too.
  for (const auto& c : cases) EXPECT_EQ(irregular_interval(c.seconds), c.irregular) << c.seconds;
}

// The latest interval's figures as the title reads them, and the measurement's marks.
RunningFigures shown(double samples_per_second, double longest_gap, double precise_speed,
                     std::uint64_t marked = 0, double possibly_lost = 0,
                     std::uint64_t sensor_errors = 0, int error_number = 0) {
  RunningFigures figures;
  figures.started = true;
  SamplingFigures& latest = figures.latest.sampling;
  latest.known = true;
  latest.samples_per_second = samples_per_second;
  latest.longest_gap_seconds = longest_gap;
  latest.precise_speed = precise_speed;
  latest.precise_speed_known = true;
  // A bound of no width by default, which the title prints with four decimals and no "+/-". Cases
  // that need a real bound go through bounded().
  latest.precise_speed_low = precise_speed;
  latest.precise_speed_high = precise_speed;
  latest.sensor_errors = sensor_errors;
  latest.error_number = error_number;
  figures.measurement.marked_intervals = marked;
  figures.measurement.possibly_lost = possibly_lost;
  // The run's sums are the end-of-run line's, never the title's.
  figures.run.marked_intervals = 5;
  figures.run.possibly_lost = 99;
  return figures;
}

RunningFigures bounded(RunningFigures figures, double low, double high) {
  // Changes the copy it was passed, so a call can wrap shown() within a table row.
  figures.latest.sampling.precise_speed_low = low;
  figures.latest.sampling.precise_speed_high = high;
  return figures;
}

TEST(SamplingTitle, FiguresBesideTheSourceAndThePossibleLoss) {
  const std::string base = "KESTUVAN - parallel port /dev/parport0";
  EXPECT_EQ(sampling_title(base, RunningFigures{}), base);
  RunningFigures untimed = shown(1.02e6, 38e-6, 0.0);
  untimed.latest.sampling.precise_speed_known = false;
  // Rates and gaps keep three significant digits with the unit chosen to fit: 9999 becomes 10.0 k
  // and 0.47e-3 s becomes 470 µs. The loss clause depends on the marked intervals, not on the
  // loss, so one marked interval with no estimated loss still says "<= 0 changes". Sensor errors
  // take the place of the sample rate, since a rate beside failing reads would mislead.
  const struct {
    RunningFigures figures;
    const char* title;
  } cases[] = {
      {bounded(shown(1.02e6, 38e-6, 30.00001), 29.99988, 30.00017),
       " - 30.0000 +/- 0.0002 turns/min, 1.02 M samples/s, longest gap 38 \u00b5s"},
      {bounded(shown(33.4e6, 0.47e-3, 30.04), 29.8, 30.3),
       " - 30.0 +/- 0.3 turns/min, 33.4 M samples/s, longest gap 470 \u00b5s"},
      {shown(512, 12.3e-3, 0.0, 1, 2),
       " - 0.0000 turns/min, 512 samples/s, longest gap 12.3 ms, "
       "<= 2 changes possibly lost in 1 interval"},
      {bounded(shown(512, 12.3e-3, 0.0), 0.0, 2.3),
       " - 0 +/- 3 turns/min, 512 samples/s, longest gap 12.3 ms"},
      {bounded(shown(9999, 420e-9, 2617.4, 3, 3010), 2400, 2800),
       " - 2600 +/- 200 turns/min, 10.0 k samples/s, longest gap 420 ns, "
       "<= 3,010 changes possibly lost in 3 intervals"},
      {bounded(shown(2.5e6, 1.2, 600.0), 599.99, 600.02),
       " - 600.00 +/- 0.02 turns/min, 2.50 M samples/s, longest gap 1.20 s"},
      {shown(2.5e6, 1.2, 0.0, 1, 0, 7, 5),
       " - 0.0000 turns/min, SENSOR ERROR: Input/output error, longest gap 1.20 s, <= 0 changes "
       "possibly lost in 1 interval"},
      {untimed, " - precise speed: none, 1.02 M samples/s, longest gap 38 \u00b5s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sampling_title(base, c.figures), base + c.title);
  }
  RunningFigures after_start = shown(9999, 420e-9, 30.0);
  // The state just after a restart: the latest record is a Start without figures and the
  // measurement's sums are zero. The run's sums of 5 and 99 are still set, so a title that read
  // them would fail here.
  after_start.latest = RefreshRecord{};
  after_start.latest.kind = RefreshKind::Start;
  after_start.measurement = FigureSums{};
  EXPECT_EQ(sampling_title(base, after_start), base) << "a new measurement starts unmarked";
  const RunningFigures lossy = bounded(shown(9999, 420e-9, 30.0, 3, 1234567), 29.9999, 30.0001);
  EXPECT_EQ(sampling_title(base, lossy, TextEncoding::Utf8),
            base +
                " - 30.0000 \u00b1 0.0001 turns/min, 10.0 k samples/s, longest gap 420 ns, "
                "\u2264 1,234,567 changes possibly lost in 3 intervals");
  EXPECT_EQ(sampling_title(base, lossy, TextEncoding::Latin1).find("\u2264"), std::string::npos)
      << "no such character outside UTF-8";
  // The text searched for is the same literal as in the UTF-8 case: for titles the encoding
  // decides which signs may appear, while the end-of-run line is written in the encoding's own
  // bytes.
  EXPECT_NE(sampling_title(base, lossy, TextEncoding::Latin1).find("\u00b1"), std::string::npos)
      << "Latin-1 has the plus-minus sign";
}

// The digits the bound supports, and a half-width that covers the bound from the figure as it
// is printed.
TEST(SamplingTitle, ThePreciseSpeedToTheDigitsItsBoundSupports) {
  // The half-width is one significant digit, rounded up, and the figure is printed to the same
  // decimal place. It is measured from the printed figure: 30.049 prints as 30.0, from which the
  // bounds 29.95 and 30.1 lie 0.05 and 0.1 away, giving 0.1. In the same way 30.00016 lies 0.00016
  // from 30.0000 and gives 0.0002.
  const struct {
    double figure, low, high;
    const char* text;
  } cases[] = {
      {30.000012, 29.999998, 30.000019, "30.00001 +/- 0.00002 turns/min"},
      {30.00004, 29.99996, 30.00016, "30.0000 +/- 0.0002 turns/min"},
      {30.049, 29.95, 30.1, "30.0 +/- 0.1 turns/min"},
      {29.96, 29.0, 30.9, "30 +/- 1 turns/min"},
      {30000.2, 29999.9, 30000.3, "30000.2 +/- 0.3 turns/min"},
      {0.0, 0.0, 0.004, "0.000 +/- 0.004 turns/min"},
  };
  for (const auto& c : cases) {
    const std::string text = precise_speed_text(c.figure, c.low, c.high);
    EXPECT_EQ(text, c.text) << c.figure << " in " << c.low << " to " << c.high;
    // The printed bound holds the bound.
    double shown_figure = 0;
    double half = 0;
    // Reads the numbers back from the text, so the bound is checked on what a user sees and not
    // merely against the expected string. The 1e-9 below absorbs the error of decimal fractions in
    // binary.
    ASSERT_EQ(std::sscanf(text.c_str(), "%lf +/- %lf", &shown_figure, &half), 2) << text;
    EXPECT_LE(shown_figure - half, c.low + 1e-9) << text;
    EXPECT_GE(shown_figure + half, c.high - 1e-9) << text;
  }
  // No half-width can cover an infinite bound, so the wording changes instead of printing "inf".
  EXPECT_EQ(precise_speed_text(12.5, 12.5, std::numeric_limits<double>::infinity()),
            "12.5000 turns/min, no upper bound");
}

// The figures build up step by step. A long gap alone says nothing, a marked interval brings the
// loss line, failed reads add the error line after it, and a lost sensor replaces both with one
// longer line.
TEST(SamplingTitle, TheEndOfRunLineOnlyWhenAnIntervalWasMarked) {
  RunningFigures marked;
  marked.run.longest_gap_seconds = 12.3e-3;
  EXPECT_EQ(possible_loss_line(marked), "");
  EXPECT_EQ(end_of_run_lines("GPIO chip \"gpiochip0\"", marked), "");
  marked.run.marked_intervals = 2;
  marked.run.possibly_lost = 3010;
  marked.run.irregular_intervals = 1;
  marked.measurement.marked_intervals = 7;  // the title's, never the end's
  const std::string loss_line =
      "kestuvan: POSSIBLE LOST PULSES in 2 intervals of the measurement; the longest gap "
      "between two sensor reads was 12.3 ms; <= 3,010 changes possibly lost; 1 interval "
      "irregular\n";
  EXPECT_EQ(possible_loss_line(marked), loss_line);
  EXPECT_EQ(sensor_error_line("GPIO chip \"gpiochip0\"", marked), "");
  marked.run.failed_reads = 12;
  marked.run.error_number = 5;
  const std::string error_line =
      "kestuvan: GPIO chip \"gpiochip0\": 12 reads failed, the latest: Input/output error\n";
  EXPECT_EQ(sensor_error_line("GPIO chip \"gpiochip0\"", marked), error_line);
  EXPECT_EQ(end_of_run_lines("GPIO chip \"gpiochip0\"", marked), loss_line + error_line);
  marked.run.sensor_lost = true;
  const std::string lost_line =
      "kestuvan: GPIO chip \"gpiochip0\": 12 reads failed, the latest: Input/output error; "
      "the measurement cannot go on: check the device and its cable, then start again\n";
  EXPECT_EQ(sensor_error_line("GPIO chip \"gpiochip0\"", marked), lost_line);
  EXPECT_EQ(end_of_run_lines("GPIO chip \"gpiochip0\"", marked), lost_line)
      << "a lost sensor is the one thing said";
  // ESC ] 0 ; opens a terminal title sequence and BEL ends it. Control characters within the title
  // are dropped, or its own BEL would end the sequence early and the rest would land on the
  // screen.
  EXPECT_EQ(terminal_title_sequence("a\x1b]b\x07"), "\x1b]0;a]b\x07");
}

// One character set for the whole line: the C locale's "<=" comes with "us", never with a
// raw UTF-8 "\u00b5" beside it.
TEST(SamplingTitle, TheEndOfRunLineFollowsTheLocalesCharacterSetThroughout) {
  RunningFigures marked;
  marked.run.marked_intervals = 1;
  marked.run.longest_gap_seconds = 38e-6;
  marked.run.possibly_lost = 3;
  const std::string start =
      "kestuvan: POSSIBLE LOST PULSES in 1 interval of the measurement; the longest gap between "
      "two sensor reads was 38 ";
  const std::string end = " 3 changes possibly lost; 0 intervals irregular\n";
  // Both special signs change with the encoding, but not together: Latin-1 and Latin-9 have the
  // micro sign as the byte B5 and no "less or equal". In "\xB5s" the escape stops at the s, which
  // is no hex digit, so it needs no split literal.
  const struct {
    TextEncoding encoding;
    std::string line;
  } cases[] = {
      {TextEncoding::Ascii, start + "us; <=" + end},
      {TextEncoding::Latin1, start + "\xB5s; <=" + end},
      {TextEncoding::Latin9, start + "\xB5s; <=" + end},
      {TextEncoding::Utf8, start + "\u00b5s; \u2264" + end},
  };
  for (const auto& c : cases) EXPECT_EQ(possible_loss_line(marked, c.encoding), c.line);
}

// The monitor as the refresh uses it: each interval's figures handed on in a record to the
// board that the title and the end-of-run line read.
struct WatchedMonitor {
  explicit WatchedMonitor(MonitoredSensor& sensor, std::string device = "sensor")
      : monitor(sensor), board("KESTUVAN - test", std::move(device)) {}
  void begin(float divisions) {
    // The monitor begins first, then the Start record tells the board, which clears the
    // measurement's sums and with them the title. Without that record the board would go on adding
    // to the old measurement.
    monitor.begin_measurement(divisions);
    RefreshRecord start;
    start.kind = RefreshKind::Start;
    start.divisions = divisions;
    board.record_at(start, 0);
  }
  SamplingFigures end(double level_changes, RefreshKind kind) {
    RefreshRecord record;
    record.kind = kind;
    // The kind goes to the monitor as well as into the record, because the rule for irregular
    // intervals depends on it.
    record.sampling = monitor.end_interval(level_changes, kind);
    board.record_at(record, 0);
    return record.sampling;
  }
  LinuxSamplingMonitor monitor;
  FiguresBoard board;
};

class LossySensor final : public SensorPort {
 public:
  // A constant level, so with no level changes reported the gap rule has nothing to multiply, and
  // a mark can come from losses alone.
  std::uint8_t read_status_port() override { return 7; }
  std::uint64_t known_losses() override { return losses; }
  std::uint64_t losses = 0;
};

TEST(LinuxSamplingMonitor, MarksAnIntervalWhenTheSourceKnowsItMissedEdges) {
  LossySensor source;
  MonitoredSensor sensor(source);
  WatchedMonitor watched(sensor);
  watched.begin(12);
  for (int i = 0; i < 1000; ++i) sensor.read_status_port();
  SamplingFigures figures = watched.end(0, RefreshKind::Change);
  EXPECT_TRUE(figures.known);
  EXPECT_FALSE(figures.possible_loss);
  EXPECT_GT(figures.samples_per_second, 0.0);
  EXPECT_EQ(watched.board.end_of_run_line(), "");
  // This count is a running total, and the monitor compares it with the one at the previous end: 4
  // - 0 marks this interval with 4, and 4 - 4 leaves the next one unmarked.
  source.losses = 4;
  figures = watched.end(0, RefreshKind::Change);
  EXPECT_TRUE(figures.possible_loss) << "a rise of the source's own count marks the interval";
  EXPECT_EQ(figures.possibly_lost, 4.0) << "the source's own count is a known loss";
  EXPECT_FALSE(watched.end(0, RefreshKind::Change).possible_loss) << "only a rise";
  EXPECT_EQ(watched.board.figures().measurement.marked_intervals, 1U);
  EXPECT_NE(watched.board.title_text().find("<= 4 changes possibly lost in 1 interval"),
            std::string::npos)
      << watched.board.title_text();
  EXPECT_NE(watched.board.end_of_run_line(), "");
  watched.begin(12);
  EXPECT_EQ(watched.board.title_text(), "KESTUVAN - test") << "a new measurement starts unmarked";
  EXPECT_NE(watched.board.end_of_run_line(), "") << "the run keeps its count";
}

// A source that fails as a device does: each read may fail, counted as the sources count them.
class FailingSensor final : public SensorPort {
 public:
  std::uint8_t read_status_port() override {
    // A failed read still returns an ordinary level, so the byte alone cannot reveal the failure;
    // the monitor has to ask fault().
    if (failing) {
      ++state.failed_reads;
      state.error_number = error_number;
    }
    return 7;
  }
  SensorFault fault() override { return state; }
  bool failing = false;
  int error_number = EIO;
  SensorFault state;
};

TEST(LinuxSamplingMonitor, FailedReadsAreSensorErrorsOfTheirInterval) {
  FailingSensor source;
  MonitoredSensor sensor(source);
  WatchedMonitor watched(sensor, "serial port \"/dev/ttyUSB0\"");
  watched.begin(12);
  const struct {
    const char* what;
    int good_reads;
    int failed_reads;
    bool gone;
    bool marked;
    bool lost;
  } cases[] = {
      {"every read good", 1000, 0, false, false, false},
      {"some reads failed", 1000, 30, false, true, false},
      {"every read failed", 0, 40, false, true, true},
      {"good reads, but the device is gone", 1000, 1, true, true, true},
  };
  // The source never resets its count, so each interval's errors are a difference: 0, 30, 40 and
  // 1. The final line covers the run and gives their sum, 71.
  std::uint64_t failed = 0;
  for (const auto& c : cases) {
    for (int i = 0; i < c.good_reads; ++i) sensor.read_status_port();
    source.failing = true;
    for (int i = 0; i < c.failed_reads; ++i) sensor.read_status_port();
    source.failing = false;
    // Has to be set before the interval ends, where the fault is read. Either of two things makes
    // a sensor lost: an interval without one good read, as in the third case, or the source saying
    // that the device is gone, as in the fourth.
    source.state.device_gone = c.gone;
    failed += static_cast<std::uint64_t>(c.failed_reads);
    const SamplingFigures figures = watched.end(0, RefreshKind::Change);
    EXPECT_EQ(figures.sensor_errors, static_cast<std::uint64_t>(c.failed_reads)) << c.what;
    EXPECT_EQ(figures.possible_loss, c.marked) << c.what;
    EXPECT_EQ(figures.sensor_lost, c.lost) << c.what;
    EXPECT_EQ(figures.samples_per_second > 0.0, c.good_reads > 0) << "failed reads are no samples";
    EXPECT_EQ(
        watched.board.title_text().find("SENSOR ERROR: Input/output error") != std::string::npos,
        c.failed_reads > 0)
        << c.what << ": " << watched.board.title_text();
  }
  EXPECT_EQ(watched.board.end_of_run_line(),
            "kestuvan: serial port \"/dev/ttyUSB0\": " + std::to_string(failed) +
                " reads failed, the latest: Input/output error; the measurement cannot go on: "
                "check the device and its cable, then start again\n")
      << "one line naming the device, the cause, the count and what to do";
}

// The same status bytes through the counting rules and through the monitor give the same
// counts: the monitor follows them from the values alone.
TEST(MonitoredSensor, TotalsFollowTheCountingRules) {
  // 7, 15, 23 and 31 differ only in bits 3 and 4. The bytes 0xFF, 0x00 and 0x47 change other bits
  // too, and repeated bytes must add nothing.
  const std::vector<std::vector<std::uint8_t>> scripts = {
      {7, 23, 7, 23, 7},
      {7, 15, 31, 15, 31, 7, 23},
      {0xFF, 23, 0x00, 23, 7, 31, 31, 15, 15, 7},
      {31, 31, 31, 23, 23, 15, 0x47, 7},
  };
  for (const auto& script : scripts) {
    ScriptedSensor source(script);
    MonitoredSensor sensor(source);
    // No LinuxSamplingMonitor takes part here, so the sensor has to be begun by hand before its
    // first read.
    sensor.begin(read_cycle_clock(), 1'000'000, 0, {1e5, 5e7}, sample_timing(SampleKind::Polled));
    MeasurementState state;
    PeriodicEvent event;
    for (std::size_t i = 0; i < script.size() + 3; ++i) {
      decode_sensor(state, sensor, event);
      // The refresh callback is empty, so the loop does nothing but count. In the totals compared
      // below, index 0 is clockwise and index 1 counterclockwise.
      update_counters(state, event, [](MeasurementState&) {});
    }
    EXPECT_EQ(sensor.pulses_total[0], static_cast<std::uint64_t>(state.pulses_clockwise));
    EXPECT_EQ(sensor.pulses_total[1], static_cast<std::uint64_t>(state.pulses_counterclockwise));
    EXPECT_EQ(sensor.direction_changes_total[0],
              static_cast<std::uint64_t>(state.changes_to_clockwise));
    EXPECT_EQ(sensor.direction_changes_total[1],
              static_cast<std::uint64_t>(state.changes_to_counterclockwise));
  }
}

// A source that changes at every read, with the kernel's own edge times 1 ms apart where it
// has them, all still to come on the monotonic clock: the rotor never looks stopped.
class ChangingSensor final : public SensorPort {
 public:
  ChangingSensor(SampleKind kind, bool edge_times)
      : kind_(kind),
        edge_times_(edge_times),
        edge_time_(std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count() +
                   100'000'000'000) {}
  std::uint8_t read_status_port() override {
    edge_time_ += 1'000'000;
    // The count goes up first, so the first read gives 23 and the second 7. The edge time moves on
    // by 1 ms at each read whether or not it is handed out.
    return ++reads_ % 2 == 0 ? 7 : 23;
  }
  SampleKind sample_kind() const override { return kind_; }
  std::int64_t delivered_edge_time_ns() override { return edge_times_ ? edge_time_ : NO_EDGE_TIME; }

 private:
  SampleKind kind_;
  bool edge_times_;
  std::uint64_t reads_ = 0;
  std::int64_t edge_time_;
};

TEST(LinuxSamplingMonitor, TheGapRuleOnlyForPolledSources) {
  for (const SampleKind kind :
       {SampleKind::Polled, SampleKind::Queued, SampleKind::Counted, SampleKind::Clocked}) {
    // Queued and clocked sources come with edge times; polled and counted ones answer
    // NO_EDGE_TIME, so their speed has to come from the times of the reads.
    ChangingSensor source(kind, kind == SampleKind::Queued || kind == SampleKind::Clocked);
    MonitoredSensor sensor(source);
    WatchedMonitor watched(sensor);
    watched.begin(12);
    for (int i = 0; i < 100'000; ++i) sensor.read_status_port();
    // The sampling thread held up for a millisecond, as the tally sees it.
    sensor.tally.gaps.last_read -= static_cast<std::uint64_t>(1e-3 * calibrate_cycle_clock());
    for (int i = 0; i < 8; ++i) sensor.read_status_port();
    const SamplingFigures figures = watched.end(100'008, RefreshKind::Change);
    // A millisecond spans many changes at this rate.
    EXPECT_EQ(figures.possibly_lost > 0.0, kind == SampleKind::Polled) << static_cast<int>(kind);
    EXPECT_EQ(figures.possible_loss, kind == SampleKind::Polled) << static_cast<int>(kind);
    EXPECT_LE(figures.precise_speed_low, figures.precise_speed) << static_cast<int>(kind);
    EXPECT_GE(figures.precise_speed_high, figures.precise_speed) << static_cast<int>(kind);
    if (kind == SampleKind::Counted) {
      // A change at every read is a burst handed out one a read: each may be as old as the
      // first, so no window of its own bounds a span.
      EXPECT_EQ(figures.precise_speed_high, std::numeric_limits<double>::infinity());
    } else {
      EXPECT_GT(figures.precise_speed, 0.0) << static_cast<int>(kind);
    }
    // Of the 100,008 reads the first is the direction change and the other 100,007 are pulses.
    // 100,007 / 12 is 8333.9, and the unfinished turn is not counted.
    EXPECT_EQ(figures.pulses_total[0], 100'007U) << "the first read is the change to clockwise";
    EXPECT_EQ(figures.direction_changes_total[0], 1U);
    EXPECT_EQ(figures.turns_total[0], 8'333U) << "whole turns of 12 pulses";
    EXPECT_EQ(figures.turns_total[1], 0U);
    watched.begin(12);
    EXPECT_EQ(watched.end(0, RefreshKind::Change).pulses_total[0], 0U)
        << "a new measurement counts afresh";
  }
}

TEST(LinuxSamplingMonitor, ThePreciseSpeedFromTheSourcesOwnEdgeTimes) {
  ChangingSensor source(SampleKind::Queued, true);
  MonitoredSensor sensor(source);
  WatchedMonitor watched(sensor);
  watched.begin(12);
  for (int i = 0; i < 1001; ++i) sensor.read_status_port();
  // 999 edges of the direction 1 ms apart: 1000 changes per second, 12 to the turn.
  const SamplingFigures figures = watched.end(1000, RefreshKind::Change);
  // 1000 changes per second / 12 per turn * 60 is 5000 turns per minute. The tight tolerance holds
  // because the edge times are used; the reads themselves take next to no time.
  EXPECT_NEAR(figures.precise_speed, 5000.0, 1e-6);
  EXPECT_NE(watched.board.title_text().find(" - 5000.0000"), std::string::npos)
      << watched.board.title_text();
}

// A logic analyzer or a recording: its samples and its time are its own.
class ClockedSensor final : public SensorPort {
 public:
  std::uint8_t read_status_port() override {
    // 1000 samples in each millisecond is one sample per microsecond, matching the 1e6 in the
    // timeline's initialiser. Time moves only when a read or the test moves it.
    timeline.now_ns += 1'000'000;
    timeline.samples += 1'000;
    return ++reads_ % 2 == 0 ? 7 : 23;
  }
  SampleKind sample_kind() const override { return SampleKind::Clocked; }
  std::int64_t delivered_edge_time_ns() override { return timeline.now_ns; }
  SourceTimeline source_timeline() override { return timeline; }
  SourceTimeline timeline{0, 0, 0, 1e6};

 private:
  std::uint64_t reads_ = 0;
};

TEST(LinuxSamplingMonitor, AClockedSourceIsMeasuredOnItsOwnClockAndMarkedForTheTimeItLost) {
  ClockedSensor source;
  MonitoredSensor sensor(source);
  WatchedMonitor watched(sensor);
  watched.begin(12);
  // The length of 18 ticks in nanoseconds, about 988.66 ms. At 1 ms a read, 988 reads fit before
  // the deadline, hence the 988 level changes passed at the end.
  const std::int64_t interval = tick_deadline(0, 18);
  std::int64_t at = 0;
  // Intervals of 18 ticks of its clock, read in no time at all on the machine's.
  for (int i = 0; i < 3; ++i) {
    while (source.timeline.now_ns + 1'000'000 < at + interval) sensor.read_status_port();
    at += interval;
    // Reads stop at 988 ms, so the clock is moved the last 0.66 ms by hand. Otherwise the interval
    // would end short of its 18 ticks.
    source.timeline.now_ns = at;  // the tick at its deadline
    const SamplingFigures figures = watched.end(988, RefreshKind::Periodic);
    // By the machine's clock these intervals last almost nothing and, after the first, would be
    // irregular. Passing shows that the source's own clock was used.
    EXPECT_FALSE(figures.irregular) << i;
    EXPECT_FALSE(figures.possible_loss) << i;
    EXPECT_NEAR(figures.interval_seconds, static_cast<double>(interval) * 1e-9, 1e-12) << i;
    // 988,000 samples in 0.98866 s is about 999,330 per second, short of a million by 0.07 per
    // cent because the last 0.66 ms brought no samples; hence the tolerance of 0.1 per cent.
    EXPECT_NEAR(figures.samples_per_second, 1e6, 1e6 * 1e-3) << i;
    EXPECT_EQ(figures.longest_gap_seconds, 1e-6) << "its sample period";
    EXPECT_NEAR(figures.precise_speed, 5000.0, 1e-6) << i;
  }
  // 0.2 s its samples did not cover: marked, with its length as the longest gap.
  while (source.timeline.now_ns + 1'000'000 < at + interval) sensor.read_status_port();
  at += interval;
  source.timeline.now_ns = at;
  source.timeline.lost_ns = 200'000'000;
  // 788 is the usual 988 less the 200 changes that fall into the lost 0.2 s. The interval keeps
  // its full length, so it is marked but not irregular, and the estimate of about 200 makes up the
  // difference.
  const SamplingFigures lost = watched.end(788, RefreshKind::Periodic);
  EXPECT_TRUE(lost.possible_loss);
  EXPECT_FALSE(lost.irregular);
  EXPECT_DOUBLE_EQ(lost.longest_gap_seconds, 0.2);
  EXPECT_NEAR(lost.possibly_lost, 200.0, 2.0) << "the changes of 0.2 s at the rate before";
  EXPECT_NE(watched.board.title_text().find(", longest gap 200 ms, "), std::string::npos)
      << watched.board.title_text();
}

TEST(LinuxSamplingMonitor, APeriodicIntervalFarFrom18TicksIsIrregular) {
  LossySensor source;
  MonitoredSensor sensor(source);
  WatchedMonitor watched(sensor);
  watched.begin(12);
  // The three ends follow one another at once, so all three intervals are far too short. Only the
  // last is judged: it is periodic and it also began at a refresh.
  const SamplingFigures first = watched.end(0, RefreshKind::Periodic);
  EXPECT_FALSE(first.irregular) << "the first interval begins at the start, not at a refresh";
  const SamplingFigures change = watched.end(0, RefreshKind::Change);
  EXPECT_FALSE(change.irregular) << "a refresh at a direction change comes when it comes";
  const SamplingFigures short_one = watched.end(0, RefreshKind::Periodic);
  EXPECT_TRUE(short_one.irregular);
  // An irregular interval counts as a possible loss even though no change is estimated lost, which
  // is what brings up the end-of-run line checked below.
  EXPECT_TRUE(short_one.possible_loss);
  EXPECT_LT(short_one.interval_seconds, 0.5);
  EXPECT_EQ(watched.board.figures().run.irregular_intervals, 1U);
  EXPECT_NE(watched.board.end_of_run_line().find("1 interval irregular"), std::string::npos)
      << watched.board.end_of_run_line();
}

}  // namespace
}  // namespace kestuvan
