#include "measurement/loss_estimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace kestuvan {
namespace {

TEST(HiddenChanges, AllButTheOneShownOfAsManyAsFitWithTheParitySeen) {
  const struct {
    double changes;  // g × r
    GapEnd end;
    double hidden;
  } cases[] = {
      {0, GapEnd::Same, 0},         {0.4, GapEnd::Same, 0},
      {0.4, GapEnd::Changed, 0},    {0.94, GapEnd::Same, 0},
      {0.94, GapEnd::Changed, 0},   {1.05, GapEnd::Same, 2},
      {1.05, GapEnd::Changed, 0},   {1.5, GapEnd::Same, 2},
      {1.5, GapEnd::Changed, 0},    {1.5, GapEnd::Unseen, 2},
      {2.5, GapEnd::Same, 2},       {2.5, GapEnd::Changed, 2},
      {3.2, GapEnd::Same, 4},       {3.2, GapEnd::Changed, 2},
      {3000, GapEnd::Same, 3000},   {3000.5, GapEnd::Changed, 3000},
      {3000.5, GapEnd::Same, 3000}, {3001, GapEnd::Unseen, 3002},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hidden_changes(c.changes * 1000, 1e-3, c.end), c.hidden)
        << c.changes << " changes, end " << static_cast<int>(c.end);
  }
  EXPECT_EQ(hidden_changes(5, 0, GapEnd::Same), 0) << "no rate known";
}

// A rotor read every `read_every` counts (nanoseconds here) for one interval, except within
// the scripted gaps; every read is timestamped and counted as the monitor does.
struct Rotor {
  std::function<double(double)> changes_by;  // changes made by time t
  std::uint64_t read_every = 100;
};

struct Gap {
  std::uint64_t at;
  std::uint64_t length;
};

struct Outcome {
  double estimate = 0;
  std::int64_t lost = 0;
  int lossy_gaps = 0;
  std::uint64_t longest = 0;
  double rate = 0;
};

constexpr std::uint64_t INTERVAL = 988'660'000;

// The reads go on across intervals: the last read and the level seen stay.
struct Reader {
  const Rotor& rotor;
  std::uint64_t last_read = 0;
  std::int64_t previous = 0;
  bool started = false;

  std::int64_t index(std::uint64_t t) const {
    return static_cast<std::int64_t>(std::floor(0.5 + rotor.changes_by(static_cast<double>(t))));
  }

  Outcome interval(const std::vector<Gap>& gaps, LossTally& tally, std::uint64_t begin,
                   std::uint64_t end, double previous_rate = 0) {
    Outcome outcome;
    if (!started) {
      last_read = begin;
      previous = index(begin);
      started = true;
    }
    for (std::uint64_t t = begin + rotor.read_every; t < end; t += rotor.read_every) {
      bool skipped = false;
      for (const Gap& gap : gaps) skipped = skipped || (t > gap.at && t < gap.at + gap.length);
      if (skipped) continue;
      const std::uint64_t gap = t - last_read;
      outcome.longest = std::max(outcome.longest, gap);
      if (gap >= tally.floor) note_long_gap(tally, gap, t);
      last_read = t;
      const std::int64_t level = index(t);
      const std::int64_t step = level - previous;
      if (step / 2 > 0) {
        outcome.lost += step / 2 * 2;
        ++outcome.lossy_gaps;
      }
      if (step % 2 == 1) note_counted_change(tally, t);
      previous = level;
    }
    const LossInterval closed = close_loss_interval(tally, previous_rate);
    outcome.estimate = closed.possibly_lost;
    outcome.rate = closed.rate;
    return outcome;
  }
};

Outcome run_interval(const Rotor& rotor, const std::vector<Gap>& gaps, LossTally& tally,
                     std::uint64_t begin, std::uint64_t end, double previous_rate = 0) {
  Reader reader{rotor};
  return reader.interval(gaps, tally, begin, end, previous_rate);
}

Rotor steady(double changes_per_second, std::uint64_t read_every = 1000) {
  return Rotor{[changes_per_second](double t) { return changes_per_second * t * 1e-9; },
               read_every};
}

TEST(LossEstimate, ASteadyRotorsLossExactWithinTwoPerGap) {
  const struct {
    const char* what;
    Rotor rotor;
    std::vector<Gap> gaps;
  } cases[] = {
      {"10 k/s, no gap", steady(1e4), {}},
      {"10 k/s, a 300 ms stop", steady(1e4), {{400'000'000, 300'000'000}}},
      {"10 k/s, five 1 ms gaps",
       steady(1e4),
       {{100'000'000, 1'000'000},
        {200'000'000, 1'000'000},
        {300'000'000, 1'000'000},
        {400'000'000, 1'000'000},
        {500'000'000, 1'000'000}}},
      {"10 k/s, a gap of 1.5 periods", steady(1e4), {{500'000'000, 150'000}}},
      {"1 k/s, a 1.5 ms gap", steady(1e3), {{500'000'000, 1'500'000}}},
      {"100 k/s, a 25 us gap", steady(1e5), {{500'000'000, 25'000}}},
      {"100 k/s, 200 gaps of 35 us, more than are kept", steady(1e5),
       [] {
         std::vector<Gap> many;
         for (std::uint64_t i = 0; i < 200; ++i)
           many.push_back({100'000'000 + i * 2'000'000, 35'000});
         return many;
       }()},
      {"6/s (30 turns/min, 12 marks), a 400 ms stop",
       steady(6, 1000),
       {{500'000'000, 400'000'000}}},
  };
  for (const auto& c : cases) {
    LossTally tally;
    begin_loss_tally(tally, 1'000'000);
    const Outcome outcome = run_interval(c.rotor, c.gaps, tally, 0, INTERVAL);
    EXPECT_GE(outcome.estimate, static_cast<double>(outcome.lost)) << c.what;
    EXPECT_LE(outcome.estimate,
              static_cast<double>(outcome.lost + 2 * static_cast<std::int64_t>(c.gaps.size())))
        << c.what << ", lost " << outcome.lost;
    if (c.gaps.empty()) {
      EXPECT_EQ(outcome.estimate, 0.0) << c.what;
    }
  }
}

TEST(LossEstimate, AQuietIntervalAt10kChangesPerSecondIsNotMarked) {
  // Gaps up to just under half the period between changes: none can hide two.
  std::vector<Gap> gaps;
  for (std::uint64_t at = 1'000'000; at < INTERVAL - 1'000'000; at += 3'000'000) {
    gaps.push_back({at, 49'000});
  }
  LossTally tally;
  begin_loss_tally(tally, 1'000'000);
  const Outcome outcome = run_interval(steady(1e4), gaps, tally, 0, INTERVAL);
  EXPECT_EQ(outcome.lost, 0);
  EXPECT_EQ(outcome.estimate, 0.0);
}

TEST(LossEstimate, ARotorThatSpeedsUpIsJudgedByTheRateAtTheGap) {
  // From 5 k to 20 k changes per second over the interval: the mean rate is 12.5 k, and a gap
  // near the end sees 19 k.
  const double T = INTERVAL;
  const Rotor ramp{[T](double t) { return (5e3 * t + 15e3 * t * t / (2 * T)) * 1e-9; }, 100};
  for (const std::uint64_t length : {150'000U, 2'000'000U, 30'000'000U}) {
    LossTally tally;
    begin_loss_tally(tally, 1'000'000);
    const Outcome outcome = run_interval(ramp, {{900'000'000, length}}, tally, 0, INTERVAL);
    EXPECT_GT(outcome.lost, 0) << length;
    EXPECT_GE(outcome.estimate, 2.0) << length << ": marked";
    // Low only by what the rotor gains during the gap itself (1.6 % over the 30 ms one).
    EXPECT_GE(outcome.estimate, 0.97 * static_cast<double>(outcome.lost) - 2) << length;
    EXPECT_LE(outcome.estimate, 1.1 * static_cast<double>(outcome.lost) + 4) << length;
  }
}

TEST(LossEstimate, TooFewEdgesTakeThePreviousIntervalsRate) {
  LossTally tally;
  begin_loss_tally(tally, 1'000'000);
  // A rotor at 10 k/s stopped dead before the interval: a 2 ms gap, judged at 10 k/s.
  const Rotor turning = steady(1e4);
  Reader before{turning};
  const Outcome first = before.interval({}, tally, 0, INTERVAL);
  EXPECT_EQ(first.estimate, 0.0);
  EXPECT_NEAR(first.rate, 1e-5, 1e-8) << "changes per count";
  const Rotor still{[](double) { return 0.0; }, 100};
  Reader after{still};
  const Outcome judged =
      after.interval({{INTERVAL + 500'000'000, 2'000'000}}, tally, INTERVAL, 2 * INTERVAL, 1e-5);
  EXPECT_EQ(judged.estimate, 20.0);
  const Outcome unknown = after.interval({{2 * INTERVAL + 500'000'000, 2'000'000}}, tally,
                                         2 * INTERVAL, 3 * INTERVAL, 0);
  EXPECT_EQ(unknown.estimate, 0.0) << "a rate two intervals old says nothing";
}

TEST(LossEstimate, AGapAcrossTheRefreshCountsOnce) {
  LossTally tally;
  begin_loss_tally(tally, 1'000'000);
  // Reads stop 5 ms before the end of the interval and start again 5 ms into the next.
  const Rotor rotor = steady(1e4);
  Reader reader{rotor};
  const std::vector<Gap> gap{{INTERVAL - 5'000'000, 10'000'000}};
  const Outcome first = reader.interval(gap, tally, 0, INTERVAL);
  const Outcome second = reader.interval(gap, tally, INTERVAL, 2 * INTERVAL);
  EXPECT_EQ(first.estimate, 0.0) << "judged in the interval it ends in, as it is seen";
  EXPECT_EQ(first.lost, 0);
  EXPECT_NEAR(second.estimate, static_cast<double>(second.lost), 2.0);
  EXPECT_NEAR(static_cast<double>(second.lost), 100.0, 2.0);
}

// The changes hidden inside the span of the precise speed are told apart from those after it.
TEST(LossEstimate, TheLossWithinTheSpanOfEdges) {
  LossTally tally;
  begin_loss_tally(tally, 1'000'000);
  std::uint64_t t = 0;
  for (; t <= 600'000; t += 100'000) note_counted_change(tally, t);
  note_long_gap(tally, 300'000, 1'000'000);  // 3 changes: 700, 800 and 900 us
  for (t = 1'000'000; t <= 2'000'000; t += 100'000) note_counted_change(tally, t);
  note_long_gap(tally, 500'000, 2'500'000);  // after the span's last edge, nothing seen
  const LossInterval interval = close_loss_interval(tally, 0.0, 0, 2'000'000);
  EXPECT_NEAR(interval.rate, 1e-5, 1e-9);
  EXPECT_EQ(interval.lost_within, 2.0) << "three changes, one shown";
  EXPECT_EQ(interval.possibly_lost, 2.0 + 6.0);
}

}  // namespace
}  // namespace kestuvan
