#include "platform/monitor/sampling_monitor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "measurement/sampling_gaps.h"
#include "platform/monitor/sampling_title.h"

namespace kestuvan {
namespace {

TEST(GapTally, TheLongestGapAndTheHistogramFollowTheReads) {
  GapTally tally;
  tally.last_read = 100;
  for (const std::uint64_t now : {110, 130, 131, 200, 150 /* a step back */, 151}) {
    note_stamp(tally, now);
  }
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(count_read(tally), (i + 1) % READS_PER_STAMP == 0);
  }
  EXPECT_EQ(tally.reads, 6U);
  EXPECT_EQ(tally.longest, 69U);
  EXPECT_EQ(tally.histogram[0], 1U) << "the step back counts as a gap of 0";
  EXPECT_EQ(tally.histogram[1], 2U) << "gaps of 1";
  EXPECT_EQ(tally.histogram[4], 1U) << "10";
  EXPECT_EQ(tally.histogram[5], 1U) << "20";
  EXPECT_EQ(tally.histogram[7], 1U) << "69";
  const GapInterval interval = close_gap_interval(tally, 90, 160, 3);
  EXPECT_EQ(interval.reads, 6U);
  EXPECT_EQ(interval.length, 70U);
  EXPECT_EQ(interval.longest, 69U);
  EXPECT_EQ(tally.reads, 0U) << "the next interval begins";
  EXPECT_EQ(tally.longest, 0U);
  EXPECT_EQ(tally.histogram[7], 1U) << "the histogram covers the whole run";
  EXPECT_EQ(gap_quantile_bound(tally.histogram, 0.5), 2U);
  EXPECT_EQ(gap_quantile_bound(tally.histogram, 1.0), 128U);
  EXPECT_EQ(gaps_from(tally.histogram, 16), 2U);
  // Reads not yet timestamped when the interval closes: their time counts in this interval.
  EXPECT_EQ(close_gap_interval(tally, 160, 400, 0).longest, 249U);
  note_stamp(tally, 420);
  EXPECT_EQ(close_gap_interval(tally, 400, 421, 0).longest, 269U) << "and in the next one";
}

// Times in nanoseconds: one interval of 18 ticks is 988,660,000 ns.
constexpr std::uint64_t INTERVAL = 988'660'000;
constexpr std::uint64_t BLIND = 250'000'000;

TEST(PossibleLoss, AGapThatCouldHoldTwoChangesAtTheIntervalsRate) {
  const struct {
    const char* what;
    std::uint64_t longest;
    double changes;
    bool marked;
  } cases[] = {
      {"steady 30 rpm, 12 marks: 6 changes, a 12 ms gap", 12'000'000, 6, false},
      {"steady 30 rpm, 12 marks: 6 changes, a 41 ms gap", 41'000'000, 6, false},
      {"6 changes, a quarter of their spacing", 41'194'167, 6, true},
      {"1000 changes, a gap of 1.1 ms holds two", 1'100'000, 1000, true},
      {"1000 changes, a gap of 0.3 ms", 300'000, 1000, true},
      {"1000 changes, a gap of 0.2 ms", 200'000, 1000, false},
      {"1 M changes, a gap of 40 us", 40'000, 1e6, true},
      {"a stopped rotor, a 100 ms gap", 100'000'000, 0, false},
      {"nothing counted, a quarter second blind", BLIND, 0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(possible_loss(GapInterval{1000, INTERVAL, c.longest, c.changes}, BLIND), c.marked)
        << c.what;
  }
}

// A rotor with evenly spaced level changes read at scripted times, counted as the counting
// rules count them: every interval in which changes were in fact lost is marked.
TEST(PossibleLoss, NoIntervalWithARealLossGoesUnmarked) {
  const struct {
    double changes_per_second;
    std::uint64_t read_every;  // ns
    std::uint64_t gap;         // one long gap in the middle of the interval, ns
    bool lost;
  } cases[] = {
      {6, 1000, 12'000'000, false}, {6, 1000, 400'000'000, true}, {1000, 100, 1'500'000, true},
      {1000, 100, 600'000, false},  {100000, 100, 25'000, true},  {1e6, 50, 3'000, true},
      {1e6, 50, 900, false},        {1e6, 400, 40'000, true},
  };
  for (const auto& c : cases) {
    GapTally tally;
    const auto level_at = [&](std::uint64_t t) {
      return static_cast<std::uint64_t>(std::floor(0.5 + c.changes_per_second * 1e-9 * t));
    };
    std::uint64_t previous = level_at(0);
    double counted = 0;
    std::uint64_t lost = 0;
    const std::uint64_t gap_at = INTERVAL / 2;
    for (std::uint64_t t = c.read_every; t < INTERVAL; t += c.read_every) {
      if (t > gap_at && t < gap_at + c.gap) continue;  // the sampling thread did not run
      note_stamp(tally, t);
      const std::uint64_t level = level_at(t);
      if ((level - previous) % 2 == 1) counted += 1;
      lost += (level - previous) / 2 * 2;
      previous = level;
    }
    const GapInterval interval = close_gap_interval(tally, 0, INTERVAL, counted);
    EXPECT_EQ(lost > 0, c.lost) << c.changes_per_second << " changes/s, gap " << c.gap;
    if (lost > 0) {
      EXPECT_TRUE(possible_loss(interval, BLIND))
          << c.changes_per_second << " changes/s, gap " << c.gap << ", lost " << lost;
    }
    if (c.changes_per_second < 10 && c.gap < BLIND) {
      EXPECT_FALSE(possible_loss(interval, BLIND)) << "a long gap on a slow rotor";
    }
  }
}

TEST(SamplingTitle, FiguresBesideTheSourceAndThePossibleLoss) {
  const std::string base = "KESTUVAN - parallel port /dev/parport0";
  EXPECT_EQ(sampling_title(base, PublishedFigures{}), base);
  const struct {
    PublishedFigures figures;
    const char* title;
  } cases[] = {
      {{true, 1.02e6, 38e-6, 0, 0, 0}, " - 1.02 M samples/s, longest gap 38 \u00b5s"},
      {{true, 33.4e6, 0.47e-3, 0, 0, 0}, " - 33.4 M samples/s, longest gap 470 \u00b5s"},
      {{true, 512, 12.3e-3, 1, 1, 0},
       " - 512 samples/s, longest gap 12.3 ms, "
       "POSSIBLE LOST PULSES in 1 interval"},
      {{true, 9999, 420e-9, 3, 5, 0},
       " - 10.0 k samples/s, longest gap 420 ns, "
       "POSSIBLE LOST PULSES in 3 intervals"},
      {{true, 2.5e6, 1.2, 0, 5, 0}, " - 2.50 M samples/s, longest gap 1.20 s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sampling_title(base, c.figures), base + c.title);
  }
}

TEST(SamplingTitle, TheEndOfRunLineOnlyWhenAnIntervalWasMarked) {
  EXPECT_EQ(possible_loss_line(PublishedFigures{true, 1e6, 1e-3, 0, 0, 1e-3}), "");
  EXPECT_EQ(possible_loss_line(PublishedFigures{true, 1e6, 1e-3, 0, 2, 12.3e-3}),
            "kestuvan: POSSIBLE LOST PULSES in 2 intervals of the measurement; the longest gap "
            "between two sensor reads was 12.3 ms\n");
  EXPECT_EQ(terminal_title_sequence("a\x1b]b\x07"), "\x1b]0;a]b\x07");
}

class LossySensor final : public SensorPort {
 public:
  std::uint8_t read_status_port() override { return 7; }
  std::uint64_t known_losses() override { return losses; }
  std::uint64_t losses = 0;
};

TEST(LinuxSamplingMonitor, MarksAnIntervalWhenTheSourceKnowsItMissedEdges) {
  LossySensor source;
  MonitoredSensor sensor(source);
  LinuxSamplingMonitor monitor(sensor, "KESTUVAN - test");
  monitor.begin_measurement();
  for (int i = 0; i < 1000; ++i) sensor.read_status_port();
  SamplingFigures figures = monitor.end_interval(0);
  EXPECT_TRUE(figures.known);
  EXPECT_FALSE(figures.possible_loss);
  EXPECT_GT(figures.samples_per_second, 0.0);
  EXPECT_EQ(monitor.end_of_run_line(), "");
  source.losses = 4;
  figures = monitor.end_interval(0);
  EXPECT_TRUE(figures.possible_loss) << "a rise of the source's own count marks the interval";
  EXPECT_FALSE(monitor.end_interval(0).possible_loss) << "only a rise";
  EXPECT_EQ(monitor.published().marked_in_measurement, 1U);
  EXPECT_NE(monitor.title_text().find("POSSIBLE LOST PULSES in 1 interval"), std::string::npos);
  EXPECT_NE(monitor.end_of_run_line(), "");
  monitor.begin_measurement();
  EXPECT_EQ(monitor.title_text(), "KESTUVAN - test") << "a new measurement starts unmarked";
  EXPECT_NE(monitor.end_of_run_line(), "") << "the run keeps its count";
}

}  // namespace
}  // namespace kestuvan
