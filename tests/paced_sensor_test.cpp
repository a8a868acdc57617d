#include "platform/sensors/paced_sensor.h"

#include <gtest/gtest.h>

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

// A relative sleep after each read would drift by the pass's own work: 1.3 ms a read here.
TEST(PacedSensor, ReadsOnAbsoluteDeadlinesWhateverThePassCosts) {
  FakeTime time;
  PacedSensor sensor = paced(time, 1000);
  for (int i = 0; i < 5; ++i) {
    sensor.read_status_port();
    time.now += 300'000;  // the counting rules and a check point
  }
  const std::int64_t start = 5 * MS;
  EXPECT_EQ(time.reads, (std::vector<std::int64_t>{start, start + MS, start + 2 * MS,
                                                   start + 3 * MS, start + 4 * MS}));
  EXPECT_EQ(time.sleeps.size(), 4U) << "the first read is at once";
}

TEST(PacedSensor, ALateWakeSkipsTheMissedDeadlinesWithoutABurst) {
  FakeTime time;
  PacedSensor sensor = paced(time, 1000);
  sensor.read_status_port();       // at 5 ms
  time.late_by = 3 * MS + MS / 2;  // held up: the wake comes at 9.5 ms
  sensor.read_status_port();       // due at 6 ms, read at 9.5 ms
  sensor.read_status_port();       // due at 10 ms, the next of the same grid
  sensor.read_status_port();       // 11 ms
  time.now += 5 * MS + MS / 4;     // a pass that itself took 5.25 ms: 16.25 ms
  sensor.read_status_port();       // due at 12 ms: read at once
  sensor.read_status_port();       // 17 ms
  EXPECT_EQ(time.reads, (std::vector<std::int64_t>{5 * MS, 9 * MS + MS / 2, 10 * MS, 11 * MS,
                                                   16 * MS + MS / 4, 17 * MS}));
  for (std::size_t i = 1; i < time.reads.size(); ++i) {
    EXPECT_GE(time.reads[i] - time.reads[i - 1], MS / 2) << "no burst after read " << i;
  }
}

TEST(PacedSensor, OnlyPolledSourcesArePaced) {
  FakeTime time;
  auto polled = std::make_unique<TimedSensor>(time, SampleKind::Polled);
  SensorPort* bare = polled.get();
  EXPECT_EQ(pace_sensor(std::move(polled), std::nullopt).get(), bare) << "no cap: the sensor";
  EXPECT_NE(pace_sensor(std::make_unique<TimedSensor>(time, SampleKind::Polled), "1000").get(),
            nullptr);
  for (const SampleKind kind : {SampleKind::Queued, SampleKind::Counted}) {
    EXPECT_THROW(pace_sensor(std::make_unique<TimedSensor>(time, kind), "1000"), SetupError);
  }
  EXPECT_THROW(pace_sensor(std::make_unique<TimedSensor>(time, SampleKind::Polled), "0"),
               SetupError);
}

}  // namespace
}  // namespace kestuvan
