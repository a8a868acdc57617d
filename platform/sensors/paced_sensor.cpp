/*
 * Limits how often a wrapped sensor is read by sleeping before a read that comes too early.
 * pace_sensor checks the rate and the kind of source and builds the wrapper; without a rate it
 * hands the sensor back unwrapped. Each read waits for the deadline set by the read before it,
 * advances an even grid, and places the next deadline at a random offset from the new grid point.
 * The grid and the dithered deadline are kept apart, so the offsets never add up to a drift.
 */
#include "platform/sensors/paced_sensor.h"

#include <sys/prctl.h>
#include <time.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <string>

#include "platform/io/setting_text.h"
#include "platform/io/setup_error.h"

namespace kestuvan {
namespace {

constexpr std::int64_t NS_PER_SECOND = 1'000'000'000;

class LinuxPacingClock final : public PacingClock {
 public:
  std::int64_t now_ns() override {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * NS_PER_SECOND + now.tv_nsec;
  }

  void sleep_until_ns(std::int64_t deadline) override {
    // The slack belongs to the calling thread, so it is set by the thread that sleeps.
    if (!slack_set_) [[unlikely]] {
      ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
      slack_set_ = true;
    }
    const timespec until{static_cast<time_t>(deadline / NS_PER_SECOND),
                         static_cast<long>(deadline % NS_PER_SECOND)};
    // A signal handled on this thread ends the sleep early: sleep again to the same deadline.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
  }

 private:
  bool slack_set_ = false;
};

}  // namespace

double parse_sample_rate(std::string_view text, std::string_view origin) {
  double rate = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rate);
  // from_chars stops at the first character it cannot use, so the end must be the end of the text:
  // "100Hz" is refused. It also accepts "inf" and "nan", which the finite check turns away.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(rate) || !(rate > 0.0) || rate > SAMPLE_RATE_LIMIT) {
    throw SetupError(std::string(origin) + "=" + quoted_setting(text) +
                     " is not a sampling rate; accepted: reads per second above 0, at most "
                     "10000000");
  }
  return rate;
}

std::int64_t pacing_period_ns(double reads_per_second) {
  // At 3 reads a second the period is 333333334 ns, so three periods last just over a second. The
  // highest accepted rate gives 100 ns, so the period never reaches zero, by which the functions
  // below divide.
  return static_cast<std::int64_t>(
      std::ceil(static_cast<double>(NS_PER_SECOND) / reads_per_second));
}

std::int64_t next_deadline(std::int64_t deadline, std::int64_t period, std::int64_t now) {
  if (now <= deadline) return deadline + period;
  // With deadline 100, period 10 and now 125, the division gives 2 whole periods missed, and one
  // more leads to 130. A now exactly on a grid point, such as 120, also moves on to 130.
  return deadline + ((now - deadline) / period + 1) * period;
}

std::int64_t deadline_dither(std::uint64_t& state, std::int64_t period) {
  state += 0x9E3779B97F4A7C15U;
  std::uint64_t mixed = state;
  mixed = (mixed ^ (mixed >> 30U)) * 0xBF58476D1CE4E5B9U;
  mixed = (mixed ^ (mixed >> 27U)) * 0x94D049BB133111EBU;
  mixed ^= mixed >> 31U;
  const auto span = static_cast<std::uint64_t>(period);
  // The remainder runs from 0 to period - 1, so a period of 100 gives offsets from -50 to 49.
  return static_cast<std::int64_t>(mixed % span) - period / 2;
}

std::unique_ptr<PacingClock> linux_pacing_clock() { return std::make_unique<LinuxPacingClock>(); }

PacedSensor::PacedSensor(std::unique_ptr<SensorPort> sensor, double reads_per_second,
                         std::unique_ptr<PacingClock> clock, std::uint64_t seed)
    : sensor_(std::move(sensor)),
      clock_(std::move(clock)),
      period_(pacing_period_ns(reads_per_second)),
      dither_state_(seed) {}

std::uint8_t PacedSensor::read_status_port() {
  std::int64_t now = clock_->now_ns();
  // The first read starts the grid at its own time, which makes it due at once and skips the
  // sleep.
  if (!grid_) {
    grid_ = now;
    deadline_ = now;
  }
  if (now < deadline_) {
    clock_->sleep_until_ns(deadline_);
    // The wake-up itself may be late: the next deadline is taken from when it came.
    now = clock_->now_ns();
  }
  // The step is taken from the undithered grid point: with period 100, a read at 40 past its point
  // still gets the next point, 100 on, not 140.
  grid_ = next_deadline(*grid_, period_, now);
  deadline_ = *grid_ + deadline_dither(dither_state_, period_);
  return sensor_->read_status_port();
}

std::unique_ptr<SensorPort> pace_sensor(std::unique_ptr<SensorPort> sensor,
                                        const std::optional<std::string>& rate,
                                        std::string_view origin) {
  if (!rate) return sensor;
  // The text is parsed before the kind is looked at, so a malformed rate is reported as such for
  // any sensor.
  const double reads_per_second = parse_sample_rate(*rate, origin);
  const SampleKind kind = sensor->sample_kind();
  if (kind != SampleKind::Polled && kind != SampleKind::Untimed) {
    throw SetupError(std::string(origin) +
                     ": this sensor is not polled (the kernel keeps its edges), so a cap on "
                     "its reads would only delay them; leave the rate unset for it");
  }
  // Another dither at each start: nothing is to be gained by a fixed one.
  const std::int64_t seed = linux_pacing_clock()->now_ns();
  return std::make_unique<PacedSensor>(std::move(sensor), reads_per_second, linux_pacing_clock(),
                                       static_cast<std::uint64_t>(seed));
}

}  // namespace kestuvan
