#include "measurement/precise_speed.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kestuvan {
namespace {

// Times in nanoseconds; 12 divisions.
constexpr double NS = 1e9;
constexpr double DIVISIONS = 12;
constexpr std::int64_t SECOND = 1'000'000'000;
// The period of one level change at 30 and at 3 turns per minute with 12 marks.
constexpr std::int64_t P30 = SECOND / 6;
constexpr std::int64_t P3 = SECOND * 10 / 6;

// Edges in order; -1 is a refresh (the next interval begins), -2 a reversal.
constexpr std::int64_t REFRESH = -1;
constexpr std::int64_t REVERSAL = -2;

double speed_after(const std::vector<std::int64_t>& script, std::int64_t now) {
  EdgeRun run;
  for (const std::int64_t step : script) {
    if (step == REFRESH) {
      begin_edge_interval(run);
    } else if (step == REVERSAL) {
      note_reversal(run);
    } else {
      note_edge(run, step);
    }
  }
  return precise_speed(run, now, NS, DIVISIONS);
}

TEST(PreciseSpeed, FromTheEdgesTimes) {
  const struct {
    const char* what;
    std::vector<std::int64_t> script;
    std::int64_t now;
    double turns_per_minute;
  } cases[] = {
      {"no edge", {}, SECOND, 0.0},
      {"a single edge", {SECOND / 3}, SECOND, 0.0},
      {"steady 30: six edges in the interval",
       {7, 7 + P30, 7 + 2 * P30, 7 + 3 * P30, 7 + 4 * P30, 7 + 5 * P30},
       SECOND,
       30.0},
      {"steady 30: the span starts at the refresh, not at the edge before it",
       {0, P30 * 3 / 2, REFRESH, 2 * P30, 3 * P30, 4 * P30},
       5 * P30,
       30.0},
      {"steady 3: one edge in the interval, the period of the last two",
       {0, REFRESH, P3},
       P3 + SECOND,
       3.0},
      {"steady 3: no edge in the interval, the time since the last is shorter than the period",
       {0, P3, REFRESH},
       P3 + P3 - 1000,
       3.0},
      {"stopped: the bound 60 / (divisions × 2.5 s)", {0, P3, REFRESH}, P3 + 5 * SECOND / 2, 2.0},
      {"stopped for a minute", {0, P3, REFRESH}, P3 + 60 * SECOND, 60.0 / (DIVISIONS * 60.0)},
      {"slowing to a stop: the widening spacings of the interval",
       {0, 100'000'000, 250'000'000, 500'000'000},
       SECOND,
       3 * 60.0 / (0.5 * DIVISIONS)},
      {"slowing to a stop: then the last period", {0, 500'000'000, REFRESH}, SECOND, 10.0},
      {"slowing to a stop: then the bound", {0, 500'000'000, REFRESH}, 3 * SECOND, 2.0},
      {"a reversal: the old direction's edges do not count",
       {0, P30, 2 * P30, REVERSAL, 3 * P30},
       SECOND,
       0.0},
      {"a reversal: the new direction's span alone",
       {0, 10, 20, REVERSAL, SECOND / 2, SECOND / 2 + P30, SECOND / 2 + 2 * P30},
       SECOND,
       30.0},
      {"a reversal leaves no period for a slow rotor", {0, P3, REVERSAL, REFRESH}, 2 * P3, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(speed_after(c.script, c.now), c.turns_per_minute, 1e-6 * c.turns_per_minute + 1e-12)
        << c.what;
  }
}

TEST(PreciseSpeed, ChangesHiddenInTheSpanStillCount) {
  EdgeRun run;
  for (const std::int64_t t : {0L, P30, 2 * P30, 5 * P30}) note_edge(run, t);
  EXPECT_NEAR(precise_speed(run, SECOND, NS, DIVISIONS, 2.0), 30.0, 1e-5);
  EXPECT_NEAR(precise_speed(run, SECOND, NS, DIVISIONS), 18.0, 1e-5) << "without them, low";
}

TEST(PreciseSpeed, TheBoundFallsTowardZeroWhileTheRotorStaysStill) {
  EdgeRun run;
  note_edge(run, 0);
  note_edge(run, P30);
  begin_edge_interval(run);
  double previous = precise_speed(run, P30, NS, DIVISIONS);
  EXPECT_NEAR(previous, 30.0, 1e-5);
  for (std::int64_t now = 2 * P30; now < 100 * SECOND; now *= 2) {
    const double speed = precise_speed(run, now, NS, DIVISIONS);
    EXPECT_LE(speed, previous) << now;
    previous = speed;
  }
  EXPECT_LT(previous, 0.06);
}

TEST(PreciseSpeed, ZeroDivisionsOrAClockThatDidNotMoveGiveZero) {
  EdgeRun run;
  note_edge(run, 5);
  note_edge(run, 5);
  EXPECT_EQ(precise_speed(run, 10, NS, DIVISIONS), 0.0);
  note_edge(run, 15);
  EXPECT_EQ(precise_speed(run, 20, NS, 0.0), 0.0);
}

}  // namespace
}  // namespace kestuvan
