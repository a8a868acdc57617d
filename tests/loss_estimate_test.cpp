#include "measurement/loss_estimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/model_loop.h"

namespace kestuvan {
namespace {

constexpr std::uint64_t US = 1'000;

TEST(HiddenChanges, AllButThoseSeenOfAsManyAsFitWithTheParitySeen) {
  const struct {
    double changes;  // L × r
    std::uint64_t seen;
    bool parity_known;
    HiddenRange hidden;
  } cases[] = {
      {0, 0, true, {0, 0}},
      {0.4, 0, true, {0, 0}},
      {0.4, 1, true, {0, 0}},
      {0.94, 0, true, {0, 0}},
      {0.94, 1, true, {0, 0}},
      {1.05, 0, true, {2, 2}},
      {1.05, 1, true, {0, 0}},
      {1.5, 0, true, {2, 2}},
      {1.5, 1, true, {0, 0}},
      {2.5, 0, true, {2, 2}},
      {2.5, 1, true, {2, 2}},
      {3.2, 0, true, {4, 4}},
      {3.2, 1, true, {2, 2}},
      {3.2, 2, true, {2, 2}},
      {3000, 0, true, {3000, 3000}},
      {3000.5, 1, true, {3000, 3000}},
      {3000.5, 0, true, {3000, 3000}},
      // The read that ends the stretch is still to come: one more or none.
      {1.5, 0, false, {0, 2}},
      {3001, 0, false, {3000, 3002}},
      {0.5, 1, false, {0, 0}},
  };
  for (const auto& c : cases) {
    const HiddenRange hidden =
        hidden_changes(c.changes * 1000, c.changes * 1000, {1e-3, 1e-3}, c.seen, c.parity_known);
    EXPECT_EQ(hidden.least, c.hidden.least) << c.changes << " changes, " << c.seen << " seen";
    EXPECT_EQ(hidden.most, c.hidden.most) << c.changes << " changes, " << c.seen << " seen";
  }
  EXPECT_EQ(hidden_changes(5, 5, {}, 0).most, 0U) << "no rate known";
  const HiddenRange wide = hidden_changes(1900, 2100, {1e-3, 1e-3}, 0);
  EXPECT_EQ(wide.least, 2U) << "1.9 to 2.1 changes: 1, 2 or 3, even: 2";
  EXPECT_EQ(wide.most, 2U);
}

TEST(JudgedGap, HarmlessBridgedOrBreakingTheRun) {
  const double ms = 1e6;  // counts of the clock: nanoseconds
  const struct {
    const char* what;
    double length;
    RateRange rate;
    std::uint64_t seen;
    GapVerdict verdict;
  } cases[] = {
      {"half a period at 10 k/s", 40'000, {1e-5, 1e-5}, 0, GapVerdict::Harmless},
      {"8 ms at 6 changes/s", 8 * ms, {6e-9, 6e-9}, 0, GapVerdict::Harmless},
      {"1.5 periods at 50 k/s", 30'000, {5e-5, 5e-5}, 0, GapVerdict::Bridged},
      {"4.2 periods at 50 k/s", 84'000, {5e-5, 5e-5}, 1, GapVerdict::Bridged},
      {"five periods at a rate known to 20 %", 100'000, {4e-5, 6e-5}, 0, GapVerdict::Breaks},
      {"30 periods: too long to bridge", 600'000, {5e-5, 5e-5}, 0, GapVerdict::Breaks},
      {"30 ms at 3 changes/s: too long to call harmless",
       30 * ms,
       {3e-9, 3e-9},
       0,
       GapVerdict::Breaks},
      {"2 s at 3 changes/s: too long to bridge", 2000 * ms, {3e-9, 3e-9}, 0, GapVerdict::Breaks},
      {"no rate known", 5 * ms, {}, 0, GapVerdict::Unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judge_gap(c.length, c.length, c.rate, c.seen, true, {0.1 * ms, 20 * ms}).verdict,
              c.verdict)
        << c.what;
  }
}

// A steady rotor read every 50 ns with many gaps of one to four periods, in three intervals:
// each interval's estimate is its true loss, or two more where a gap's count lay within a
// hair's breadth of a whole number.
TEST(LossEstimate, TightAgainstAModelRotorWithGapsOfOneToFourPeriods) {
  for (const double rate : {5e4, 1e5}) {
    const auto period = static_cast<std::uint64_t>(1e9 / rate);
    ModelLoop loop(steady_rotor(rate), 50);
    std::uint64_t from = 0;
    std::uint64_t t = 300 * US;
    int gaps = 0;
    for (int interval = 0; interval < 3; ++interval) {
      const std::uint64_t end = from + 20 * MODEL_MS;
      for (; t < end; t += 61 * US + gaps % 17 * US) {
        loop.reads_until(t);
        // From one period to four, at every phase.
        loop.pause(period + (static_cast<std::uint64_t>(gaps) * 7919 % (3 * period)));
        ++gaps;
      }
      loop.reads_until(end);
      const double estimate = loop.refresh().possibly_lost;
      const auto truth = static_cast<double>(loop.lost_between(from, end + 2, rate));
      EXPECT_GE(truth, 100.0) << rate << ", interval " << interval;
      EXPECT_GE(estimate, truth) << rate << ", interval " << interval;
      EXPECT_LE(estimate, 1.05 * truth + 4.0) << rate << ", interval " << interval;
      from = end + 2;
    }
  }
}

// Every interval with a real loss has an estimate of at least 2 and at least its loss; a long
// gap on a slow rotor that hid nothing has none. No cap: 200 gaps count as much as one.
TEST(LossEstimate, NoIntervalWithARealLossGoesUnmarked) {
  const struct {
    double rate;
    std::uint64_t read_every;
    std::vector<std::uint64_t> gaps;  // from 500 ms, 2.1 ms apart
    bool lost;
  } cases[] = {
      {6, 1000, {12 * MODEL_MS}, false},
      {6, 1000, {400 * MODEL_MS}, true},
      {1000, 100, {1'500 * US}, true},
      {1000, 100, {600 * US}, false},
      {1e4, 100, {300 * MODEL_MS}, true},
      {1e4, 100, std::vector<std::uint64_t>(5, 1 * MODEL_MS), true},
      {1e4, 100, {150 * US}, true},
      {1e5, 100, {25 * US}, true},
      {1e5, 100, std::vector<std::uint64_t>(200, 35 * US), true},
      {1e6, 50, {3 * US}, true},
      {1e6, 50, {900}, false},
      {1e6, 400, {40 * US}, true},
  };
  for (const auto& c : cases) {
    ModelLoop loop(steady_rotor(c.rate), c.read_every);
    std::uint64_t at = 500 * MODEL_MS;
    for (const std::uint64_t gap : c.gaps) {
      loop.reads_until(at);
      loop.pause(gap);
      at += 2'100 * US + gap;
    }
    loop.reads_until(at + 300 * MODEL_MS);
    const double estimate = loop.refresh().possibly_lost;
    const auto lost = static_cast<double>(loop.lost());
    EXPECT_EQ(lost > 0, c.lost) << c.rate << " changes/s, " << c.gaps.size() << " gaps";
    if (lost > 0) {
      EXPECT_GE(estimate, 2.0) << c.rate << " changes/s, " << c.gaps.size() << " gaps";
      EXPECT_GE(estimate, lost) << c.rate << " changes/s, " << c.gaps.size() << " gaps";
      EXPECT_LE(estimate, lost + 2.0 * static_cast<double>(c.gaps.size()))
          << c.rate << " changes/s, " << c.gaps.size() << " gaps";
    } else {
      EXPECT_EQ(estimate, 0.0) << c.rate << " changes/s, " << c.gaps.size() << " gaps";
    }
  }
}

TEST(LossEstimate, AQuietIntervalAt10kChangesPerSecondIsNotMarked) {
  // Gaps up to just under half the period between changes: none can hide two.
  ModelLoop loop(steady_rotor(1e4), 100);
  for (std::uint64_t at = 1 * MODEL_MS; at < 900 * MODEL_MS; at += 3 * MODEL_MS) {
    loop.reads_until(at);
    loop.pause(49 * US);
  }
  loop.reads_until(950 * MODEL_MS);
  EXPECT_EQ(loop.lost(), 0);
  EXPECT_EQ(loop.refresh().possibly_lost, 0.0);
}

TEST(LossEstimate, ARotorThatSpeedsUpIsJudgedByTheRateAtTheGap) {
  // From 5 k to 20 k changes per second over the interval: the mean rate is 12.5 k, and a gap
  // near the end sees 19 k.
  const double T = 988'660'000;
  for (const std::uint64_t length : {150'000U, 2'000'000U, 30'000'000U}) {
    ModelLoop loop([T](double t) { return (5e3 * t + 15e3 * t * t / (2 * T)) * 1e-9; }, 100);
    loop.reads_until(900 * MODEL_MS);
    loop.pause(length);
    loop.reads_until(988 * MODEL_MS);
    const double estimate = loop.refresh().possibly_lost;
    const auto lost = static_cast<double>(loop.lost());
    EXPECT_GT(lost, 0) << length;
    EXPECT_GE(estimate, 2.0) << length << ": marked";
    // Low only by what the rotor gains during the gap itself (1.6 % over the 30 ms one).
    EXPECT_GE(estimate, 0.97 * lost - 2) << length;
    EXPECT_LE(estimate, 1.1 * lost + 4) << length;
  }
}

TEST(LossEstimate, AStillRotorIsJudgedStillOnceWatchedForTwiceItsPeriod) {
  // 10 k changes/s, then stopped dead at 500 ms.
  ModelLoop loop([](double t) { return 1e-5 * std::min(t, 500e6); }, 100);
  loop.reads_until(500 * MODEL_MS);
  loop.pause(2 * MODEL_MS);  // right after the latest change: it may have turned on
  loop.reads_until(700 * MODEL_MS);
  loop.pause(2 * MODEL_MS);  // long after: it is still
  loop.reads_until(900 * MODEL_MS);
  EXPECT_EQ(loop.refresh().possibly_lost, 20.0) << "the first judged at the rotor's last rate";
}

// A gap is counted in the interval in whose time it was lost: one that spans the refresh is
// split there, each part at its own time.
TEST(LossEstimate, AGapAcrossTheRefreshIsSplitAtIt) {
  const double rate = 5e4;
  ModelLoop loop(steady_rotor(rate), 50);
  loop.reads_until(100 * MODEL_MS);
  loop.pause(1 * MODEL_SECOND);
  // The refresh due during the stop runs as the loop comes back, before any read.
  const std::uint64_t late = loop.next_read() - 20;
  const SampledInterval late_one = loop.refresh(late);
  loop.reads_until(1'110 * MODEL_MS);
  // The loop is held up just after the next refresh.
  const std::uint64_t short_end = loop.last_read() + 2;
  const SampledInterval short_one = loop.refresh(short_end);
  loop.pause(6 * MODEL_MS);
  loop.reads_until(1'200 * MODEL_MS);
  const SampledInterval after = loop.refresh();
  const auto lost_late = static_cast<double>(loop.lost_between(0, late, rate));
  EXPECT_NEAR(lost_late, 50'000, 2);
  EXPECT_GE(late_one.possibly_lost, lost_late) << "the late interval carries the stop";
  EXPECT_LE(late_one.possibly_lost, 1.001 * lost_late + 4);
  EXPECT_EQ(short_one.possibly_lost, 0.0) << "and the short one after it only its own";
  EXPECT_EQ(loop.lost_between(late, short_end, rate), 0);
  const auto lost_after = static_cast<double>(loop.lost_between(short_end, 1'200 * MODEL_MS, rate));
  EXPECT_NEAR(lost_after, 300, 2);
  EXPECT_GE(after.possibly_lost, lost_after) << "a stop just after a refresh is the next one's";
  EXPECT_LE(after.possibly_lost, lost_after + 4);
}

// The refresh after a stop may come once the first stamp has seen the gap and the loop was held
// up once more: the stop counts once, the short stretch after it on its own.
TEST(LossEstimate, AStopSeenByAStampBeforeTheLateRefreshCountsOnce) {
  const double rate = 1e5;
  ModelLoop loop(steady_rotor(rate), 50);
  loop.reads_until(100 * MODEL_MS);
  loop.pause(1 * MODEL_SECOND);
  loop.reads_until_a_stamp();
  loop.pause(10 * US);
  const std::uint64_t late = loop.next_read() - 20;
  const SampledInterval late_one = loop.refresh(late);
  loop.reads_until(late + 10 * MODEL_MS);
  const auto lost = static_cast<double>(loop.lost_between(0, late, rate));
  EXPECT_NEAR(lost, 100'001, 3);
  EXPECT_GE(late_one.possibly_lost, lost);
  EXPECT_LE(late_one.possibly_lost, 1.001 * lost + 4);
}

}  // namespace
}  // namespace kestuvan
