/*
 * Checks the measured speed and its low and high bounds against model rotors whose true speed is
 * known. A test describes a run as a list of Steps, and run() plays them on a ModelLoop and
 * returns one row for each refresh. Times are in ns of the model's time, speeds in turns per
 * minute. Early refreshes may come before there are two edges to measure between, so the tests
 * choose the row from which they judge. The last test feeds spans to add_span directly, without a
 * loop.
 */
#include "measurement/precise_speed.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/model_loop.h"

namespace kestuvan {
namespace {

// 12 marks to the turn: a change a second is 5 turns per minute.
constexpr double TURNS_PER_CHANGE = 5.0;
constexpr std::uint64_t US = 1'000;
constexpr std::uint64_t INTERVAL = 988'660'000;

// The value of Reads is a point in the model's time, that of Pause a duration; the other kinds
// ignore it.
struct Step {
  enum What : std::uint8_t { Reads, Pause, Refresh, RefreshAfterPause, Reverse } what;
  std::uint64_t value = 0;  // reads until, or the pause's length
};

// Reads, pauses and reversals add no row, so a row's index counts refreshes.
struct Judged {
  PreciseSpeed speed;
  double lost_estimate = 0.0;
};

std::vector<Judged> run(ModelLoop& loop, const std::vector<Step>& steps) {
  std::vector<Judged> judged;
  for (const Step& step : steps) {
    switch (step.what) {
      case Step::Reads:
        loop.reads_until(step.value);
        break;
      case Step::Pause:
        loop.pause(step.value);
        break;
      case Step::Refresh: {
        const SampledInterval interval = loop.refresh();
        judged.push_back({interval.speed, interval.possibly_lost});
        break;
      }
      case Step::RefreshAfterPause: {
        // The loop comes back and the refresh due during the stop runs before any read.
        const SampledInterval interval = loop.refresh(loop.next_read() - 20);
        judged.push_back({interval.speed, interval.possibly_lost});
        break;
      }
      case Step::Reverse:
        loop.reverse_at_next_read();
        break;
    }
  }
  return judged;
}

// Reads in slices of `run` separated by stops of `stop` (a busy process on the same CPU) until
// `end`, refreshing every interval.
std::vector<Step> sliced(std::uint64_t run_length, std::uint64_t stop, std::uint64_t end) {
  std::vector<Step> steps;
  // Moves on by whole intervals, not from the actual refresh, so lateness does not add up. With
  // slices and stops of 8 ms, slices end at 8, 24, 40 ms and so on: the refresh due at 988.66 ms
  // comes at 1000 ms, the one due at 1977.32 ms at 1992 ms.
  std::uint64_t refresh_at = INTERVAL;
  // `end` is exclusive: with 8 ms slices and an end of 6 intervals, the last slice stops short of
  // the sixth deadline and five rows result.
  for (std::uint64_t t = run_length; t < end; t += run_length + stop) {
    steps.push_back({Step::Reads, t});
    if (t >= refresh_at) {
      steps.push_back({Step::Refresh});
      refresh_at += INTERVAL;
    }
    steps.push_back({Step::Pause, stop});
  }
  return steps;
}

std::vector<Step> intervals(std::uint64_t length, int count) {
  std::vector<Step> steps;
  for (int i = 1; i <= count; ++i) {
    steps.push_back({Step::Reads, length * static_cast<std::uint64_t>(i)});
    steps.push_back({Step::Refresh});
  }
  return steps;
}

// The times in `b` are not shifted, so its Reads must go on from the time that `a` reaches. For
// the same reason a list from intervals(), which counts from zero, belongs first.
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Every row's bound holds the steady rotor's speed, the figure lies within it, and the bound is
// no wider than the windows at the ends of its span allow.
TEST(PreciseSpeed, TheBoundHoldsASteadyRotorsSpeed) {
  const struct {
    const char* what;
    double rate;  // changes a second
    std::uint64_t read_every;
    std::vector<Step> steps;
    std::size_t first_judged;
    // The bound's width divided by the true speed: 3e-4 at 30 turns/min allows 0.009 turns/min.
    double widest;  // relative
  } cases[] = {
      {"steady, 30 turns/min", 6, 10 * US, intervals(INTERVAL, 4), 1, 3e-4},
      {"steady, 50 k changes/s", 5e4, 50, intervals(10 * MODEL_MS, 4), 1, 1e-4},
      {"a gap at the span's end: three periods just before the refresh", 5e4, 50,
       intervals(10 * MODEL_MS, 2) + std::vector<Step>{{Step::Reads, 30 * MODEL_MS - 100 * US},
                                                       {Step::Pause, 60 * US},
                                                       {Step::Reads, 30 * MODEL_MS - 30 * US},
                                                       {Step::Refresh},
                                                       {Step::Reads, 40 * MODEL_MS},
                                                       {Step::Refresh}},
       1, 1e-4},
      {"gaps of one to four periods, bridged", 5e4, 50,
       [] {
         std::vector<Step> steps;
         for (std::uint64_t t = 100 * US; t < 40 * MODEL_MS; t += 337 * US) {
           steps.push_back({Step::Reads, t});
           // The remainder is taken before the multiplication and gives 0 to 60 us, so a stop
           // lasts 20 to 80 us, one to four periods of 20 us. At t = 100 us it is 20 + 21 = 41 us.
           steps.push_back({Step::Pause, 20 * US + t % 61 * US});
           // t grows by 337 us, the width tested here, so one step in each 10 ms refreshes: those
           // at 0.1, 10.21, 20.32 and 30.093 ms, four rows in all.
           if (t % (10 * MODEL_MS) < 337 * US) steps.push_back({Step::Refresh});
         }
         return steps;
       }(),
       1, 1e-4},
      {"a 300 ms stop across a deadline, and the catch-up refresh", 5e4, 50,
       intervals(10 * MODEL_MS, 2) + std::vector<Step>{{Step::Reads, 25 * MODEL_MS},
                                                       {Step::Pause, 300 * MODEL_MS},
                                                       {Step::RefreshAfterPause},
                                                       {Step::Reads, 325 * MODEL_MS + 16 * US},
                                                       {Step::Refresh},
                                                       {Step::Reads, 340 * MODEL_MS},
                                                       {Step::Refresh}},
       1, 2e-4},
      {"a 2 s stop across a deadline, and the catch-up refresh, at 30 turns/min", 6, 10 * US,
       intervals(INTERVAL, 2) +
           std::vector<Step>{{Step::Reads, 2 * INTERVAL + 300 * MODEL_MS},
                             {Step::Pause, 2 * MODEL_SECOND},
                             {Step::RefreshAfterPause},
                             {Step::Reads, 2 * INTERVAL + 2300 * MODEL_MS + 16 * US},
                             {Step::Refresh},
                             {Step::Reads, 4 * INTERVAL},
                             {Step::Refresh},
                             {Step::Reads, 5 * INTERVAL},
                             {Step::Refresh}},
       1, 0.1},
      {"a busy core's 8 ms slices, 30 turns/min", 6, 1 * US,
       sliced(8 * MODEL_MS, 8 * MODEL_MS, 6 * INTERVAL), 2, 0.03},
      {"a busy core's 8 ms slices, 3 turns/min: from the first two edges on", 0.6, 1 * US,
       sliced(8 * MODEL_MS, 8 * MODEL_MS, 8 * INTERVAL), 3, 0.03},
      {"a busy core's 8 ms slices, 3,000 turns/min", 600, 1 * US,
       sliced(8 * MODEL_MS, 8 * MODEL_MS, 4 * INTERVAL), 1, 5e-3},
      {"3 turns/min: one edge an interval or none, the latest two edges", 0.6, 10 * US,
       intervals(INTERVAL, 8), 3, 2e-4},
      {"read 1,000 times a second: every stamp four reads of 1 ms apart", 6, 1 * MODEL_MS,
       intervals(INTERVAL, 5), 1, 0.03},
  };
  for (const auto& c : cases) {
    ModelLoop loop(steady_rotor(c.rate), c.read_every);
    const std::vector<Judged> judged = run(loop, c.steps);
    const double truth = c.rate * TURNS_PER_CHANGE;
    // Without this, a case with too few refreshes would check nothing and pass.
    ASSERT_GT(judged.size(), c.first_judged) << c.what;
    for (std::size_t i = c.first_judged; i < judged.size(); ++i) {
      const PreciseSpeed& speed = judged[i].speed;
      EXPECT_LE(speed.low, truth) << c.what << ", row " << i;
      EXPECT_GE(speed.high, truth) << c.what << ", row " << i;
      EXPECT_LE(speed.low, speed.figure) << c.what << ", row " << i;
      EXPECT_GE(speed.high, speed.figure) << c.what << ", row " << i;
      EXPECT_LE(speed.high - speed.low, c.widest * truth)
          << c.what << ", row " << i << ": " << speed.low << " to " << speed.high;
    }
  }
}

// Times in ns; the rotor slows at a steady rate from `rate` to a stop at `stop`.
std::function<double(double)> slowing(double rate, double stop) {
  return [rate, stop](double t) {
    // The result is a position in changes, the integral of the falling rate. Time is held at
    // `stop` because the parabola would run backwards after it. With 6 changes a second and a stop
    // at 3 s, the rotor comes to rest at 6 * (3 - 1.5) = 9 changes.
    const double s = std::min(t, stop) * 1e-9;
    return rate * (s - s * s / (2.0 * stop * 1e-9));
  };
}

TEST(PreciseSpeed, ARotorThatStopsReadsZeroWithABoundAboveIt) {
  // From 30 turns/min to a stop over 3 s, then still.
  const double stop = 3e9;
  ModelLoop loop(slowing(6, stop), 10 * US);
  std::vector<Judged> judged = run(loop, intervals(INTERVAL, 9));
  for (std::size_t i = 1; i < judged.size(); ++i) {
    const PreciseSpeed& speed = judged[i].speed;
    // The true mean speed of any span of the interval lies between the speeds at its ends.
    const double end = static_cast<double>(INTERVAL) * static_cast<double>(i + 1);
    // The span may reach back to when the rotor was faster, so `low` is held against the speed at
    // its start and `high` against the speed at its end. In row 3 these are 20.1 and 0 turns/min;
    // from row 6 on both times lie after the stop, so `low` may not exceed 0.
    const double begin = end - static_cast<double>(INTERVAL) * 3.0;  // the latest two edges
    const auto speed_at = [&](double t) {
      return t >= stop ? 0.0 : 6.0 * (1.0 - t / stop) * TURNS_PER_CHANGE;
    };
    EXPECT_LE(speed.low, speed_at(std::max(begin, 0.0))) << "row " << i;
    EXPECT_GE(speed.high, speed_at(end)) << "row " << i;
    EXPECT_LE(speed.low, speed.figure);
    EXPECT_GE(speed.high, speed.figure);
  }
  const PreciseSpeed& still = judged.back().speed;
  EXPECT_EQ(still.figure, 0.0) << "still for more than twice the latest period";
  EXPECT_EQ(still.low, 0.0);
  EXPECT_GT(still.high, 0.0) << "at most what fits since the latest edge";
  EXPECT_LT(still.high, 6.0);
}

TEST(PreciseSpeed, BeforeTwoEdgesZeroAndZero) {
  // 0.3 changes a second: the first at 1.67 s.
  ModelLoop loop(steady_rotor(0.3), 10 * US);
  // The second change would come a period of 3.33 s after the first, at 5 s, but the last refresh
  // is at 2.97 s. Row 0 has no edge and rows 1 and 2 have one, and neither is enough for a speed.
  for (const Judged& row : run(loop, intervals(INTERVAL, 3))) {
    EXPECT_EQ(row.speed.figure, 0.0);
    EXPECT_EQ(row.speed.low, 0.0);
    EXPECT_EQ(row.speed.high, 0.0);
  }
}

TEST(PreciseSpeed, AReversalStartsTheNewDirectionAfresh) {
  // 30 turns/min one way, then 60 the other way from 2.5 s on.
  const double turn = 2.5e9;
  // Both branches give 15 changes at 2.5 s, so the position does not jump at the turn; only its
  // slope changes, from 6 to -12 changes a second.
  ModelLoop loop(
      [turn](double t) { return t < turn ? 6e-9 * t : 6e-9 * turn - 12e-9 * (t - turn); }, 10 * US);
  std::vector<Step> steps = intervals(INTERVAL, 2);
  steps.push_back({Step::Reads, static_cast<std::uint64_t>(turn)});
  // Follows the reads up to the turn, so that the loop's direction changes where the position's
  // does.
  steps.push_back({Step::Reverse});
  steps = steps + std::vector<Step>{{Step::Reads, 3 * INTERVAL}, {Step::Refresh},
                                    {Step::Reads, 4 * INTERVAL}, {Step::Refresh},
                                    {Step::Reads, 5 * INTERVAL}, {Step::Refresh}};
  const std::vector<Judged> judged = run(loop, steps);
  ASSERT_EQ(judged.size(), 5U);
  EXPECT_LE(judged[1].speed.low, 30.0);
  EXPECT_GE(judged[1].speed.high, 30.0);
  // Row 2 is the interval that contains the turn, and it must already show 60: a span begun before
  // the turn would mix in the old direction.
  for (std::size_t i = 2; i < judged.size(); ++i) {
    EXPECT_LE(judged[i].speed.low, 60.0) << "row " << i << ": the new direction's edges only";
    EXPECT_GE(judged[i].speed.high, 60.0) << "row " << i;
    EXPECT_LT(judged[i].speed.high - judged[i].speed.low, 0.02) << "row " << i;
  }
}

TEST(PreciseSpeed, SpansAddUpOnlyWhereTheirWindowsLeaveThemALength) {
  SpanSums sums;
  // The change count is 6 - 1 = 5. The windows' near ends give the shortest length, 100 - 10 = 90,
  // their far ends the longest, 110 - 0 = 110, and their middles 105 - 5 = 100.
  EXPECT_TRUE(add_span(sums, {{0, 10}, 1}, {{100, 110}, 6}));
  EXPECT_FALSE(add_span(sums, {{0, 10}, 1}, {{5, 20}, 2})) << "overlapping windows";
  EXPECT_FALSE(add_span(sums, {{0, 10}, 3}, {{100, 110}, 3})) << "no change between";
  EXPECT_FALSE(add_span(sums, {}, {{100, 110}, 3})) << "no edge";
  // These are the first span's values alone: a refused span must leave the sums untouched.
  EXPECT_EQ(sums.changes, 5U);
  EXPECT_EQ(sums.shortest, 90);
  EXPECT_EQ(sums.middle, 100);
  EXPECT_EQ(sums.longest, 110);
  const RateRange rate = span_rate(sums);
  EXPECT_DOUBLE_EQ(rate.least, 5.0 / 110);
  EXPECT_DOUBLE_EQ(rate.most, 5.0 / 90);
}

}  // namespace
}  // namespace kestuvan
