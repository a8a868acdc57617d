#include "platform/sensors/paced_sensor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/io/setup_error.h"

namespace kestuvan {
namespace {

constexpr std::int64_t MS = 1'000'000;

// Time moves only when the paced sensor sleeps or the test says the pass worked.
struct FakeTime {
  std::int64_t now = 5 * MS;
  std::int64_t late_by = 0;  // the next sleep wakes this much after its deadline
  std::vector<std::int64_t> sleeps;
  std::vector<std::int64_t> reads;
};

class FakePacingClock final : public PacingClock {
 public:
  explicit FakePacingClock(FakeTime& time) : time_(time) {}
  std::int64_t now_ns() override { return time_.now; }
  void sleep_until_ns(std::int64_t deadline) override {
    time_.sleeps.push_back(deadline);
    if (deadline > time_.now) time_.now = deadline;
    time_.now += time_.late_by;
    time_.late_by = 0;
  }

 private:
  FakeTime& time_;
};

class TimedSensor final : public SensorPort {
 public:
  TimedSensor(FakeTime& time, SampleKind kind) : time_(time), kind_(kind) {}
  std::uint8_t read_status_port() override {
    time_.reads.push_back(time_.now);
    return 7;
  }
  SampleKind sample_kind() const override { return kind_; }

 private:
  FakeTime& time_;
  SampleKind kind_;
};

PacedSensor paced(FakeTime& time, double rate) {
  return PacedSensor(std::make_unique<TimedSensor>(time, SampleKind::Polled), rate,
                     std::make_unique<FakePacingClock>(time));
}

TEST(SampleRate, RefusedAndAcceptedValues) {
  for (const char* refused :
       {"", "x", "0", "-1", "-0", "10000001", "1e8", "nan", "inf", " 5", "5 ", "5x", "0x10"}) {
    EXPECT_THROW(parse_sample_rate(refused), SetupError) << refused;
  }
  struct Case {
    const char* text;
    double rate;
  };
  for (const Case c : {Case{"1", 1.0}, Case{"0.5", 0.5}, Case{"1000", 1000.0}, Case{"1e3", 1e3},
                       Case{"10000000", 1e7}}) {
    EXPECT_EQ(parse_sample_rate(c.text), c.rate) << c.text;
  }
  try {
    parse_sample_rate("fast");
  } catch (const SetupError& refusal) {
    EXPECT_STREQ(refusal.what(),
                 "KESTUVAN_SAMPLE_RATE=\"fast\" is not a sampling rate; accepted: reads per "
                 "second above 0, at most 10000000");
  }
}

TEST(SampleRate, ThePeriodNeverAllowsMoreThanTheRateAndLateReadsKeepTheGrid) {
  EXPECT_EQ(pacing_period_ns(1000), 1 * MS);
  EXPECT_EQ(pacing_period_ns(3), 333'333'334);
  EXPECT_EQ(pacing_period_ns(1e7), 100);
  EXPECT_EQ(pacing_period_ns(0.5), 2'000'000'000);
  struct Case {
    std::int64_t deadline, now, next;
  };
  for (const Case c : {Case{10, 10, 20}, Case{10, 5, 20}, Case{10, 11, 20}, Case{10, 19, 20},
                       Case{10, 20, 30}, Case{10, 45, 50}}) {
    EXPECT_EQ(next_deadline(c.deadline, 10, c.now), c.next) << c.deadline << " at " << c.now;
  }
}

// Each read within half a period of its point of the grid that starts at the first read: a
// relative sleep after each read would drift by the pass's own work, 0.3 ms a read here.
TEST(PacedSensor, ReadsOnAbsoluteDeadlinesWhateverThePassCosts) {
  FakeTime time;
  PacedSensor sensor = paced(time, 1000);
  for (int i = 0; i < 200; ++i) {
    sensor.read_status_port();
    time.now += 300'000;  // the counting rules and a check point
  }
  const std::int64_t start = 5 * MS;
  ASSERT_EQ(time.reads.size(), 200U);
  EXPECT_EQ(time.reads[0], start) << "the first read is at once";
  for (std::size_t i = 1; i < time.reads.size(); ++i) {
    const std::int64_t grid = start + static_cast<std::int64_t>(i) * MS;
    // Not before the previous read's work is done.
    EXPECT_GE(time.reads[i], std::max(grid - MS / 2, time.reads[i - 1] + 300'000)) << i;
    EXPECT_LT(time.reads[i], grid + MS / 2) << i;
  }
}

// The deadlines stay on average at the cap, spread over the whole period around their grid
// points: a rotor turning at a whole multiple of the rate cannot look still.
TEST(PacedSensor, DitheredDeadlinesAverageTheCap) {
  std::uint64_t state = 12345;
  std::int64_t least = MS;
  std::int64_t most = -MS;
  for (int i = 0; i < 100'000; ++i) {
    const std::int64_t dither = deadline_dither(state, MS);
    ASSERT_GE(dither, -MS / 2);
    ASSERT_LT(dither, MS / 2);
    least = std::min(least, dither);
    most = std::max(most, dither);
  }
  EXPECT_LT(least, -MS / 2 + MS / 100);
  EXPECT_GT(most, MS / 2 - MS / 100);
  FakeTime time;
  PacedSensor sensor = paced(time, 1000);
  constexpr int READS = 10'000;
  for (int i = 0; i < READS; ++i) sensor.read_status_port();
  const double mean = static_cast<double>(time.reads.back() - time.reads.front()) / (READS - 1);
  EXPECT_NEAR(mean, static_cast<double>(MS), 0.01 * MS) << "on average the cap";
  // Half the spacings below the period, half above.
  int shorter = 0;
  for (std::size_t i = 1; i < time.reads.size(); ++i) {
    shorter += time.reads[i] - time.reads[i - 1] < MS ? 1 : 0;
  }
  EXPECT_NEAR(shorter, READS / 2, READS / 20);
}

TEST(PacedSensor, ALateWakeSkipsTheMissedDeadlinesWithoutABurst) {
  FakeTime time;
  PacedSensor sensor = paced(time, 1000);
  sensor.read_status_port();       // at 5 ms
  time.late_by = 3 * MS + MS / 2;  // held up: the wake comes after 8.5 ms
  sensor.read_status_port();
  const std::int64_t woken = time.reads.back();
  EXPECT_GE(woken, 8 * MS + MS / 2);
  for (int i = 0; i < 20; ++i) sensor.read_status_port();
  // Within any stretch of the grid no more reads than its deadlines.
  for (std::size_t i = 1; i + 3 < time.reads.size(); ++i) {
    EXPECT_GT(time.reads[i + 3] - time.reads[i], MS) << "no burst after read " << i;
  }
  // Back on the same grid from its first point after the wake, none made up for.
  const std::int64_t next = 6 * MS + ((woken - 6 * MS) / MS + 1) * MS;
  for (std::size_t i = 2; i < time.reads.size(); ++i) {
    const std::int64_t grid = next + static_cast<std::int64_t>(i - 2) * MS;
    EXPECT_GE(time.reads[i], grid - MS / 2) << i;
    EXPECT_LT(time.reads[i], grid + MS / 2) << i;
  }
}

TEST(PacedSensor, QueuedAndCountedSourcesAreNotPaced) {
  FakeTime time;
  auto polled = std::make_unique<TimedSensor>(time, SampleKind::Polled);
  SensorPort* bare = polled.get();
  EXPECT_EQ(pace_sensor(std::move(polled), std::nullopt).get(), bare) << "no cap: the sensor";
  EXPECT_NE(pace_sensor(std::make_unique<TimedSensor>(time, SampleKind::Polled), "1000").get(),
            nullptr);
  for (const SampleKind kind : {SampleKind::Queued, SampleKind::Counted, SampleKind::Clocked}) {
    EXPECT_THROW(pace_sensor(std::make_unique<TimedSensor>(time, kind), "1000"), SetupError);
  }
  EXPECT_NE(pace_sensor(std::make_unique<TimedSensor>(time, SampleKind::Untimed), "1000").get(),
            nullptr)
      << "a script may be paced: its reads are its samples";
  EXPECT_THROW(pace_sensor(std::make_unique<TimedSensor>(time, SampleKind::Polled), "0"),
               SetupError);
}

}  // namespace
}  // namespace kestuvan
