#pragma once
// A cap on the sampling rate of a polled source: PacedSensor stands between the pass and the
// sensor and lets at most a given number of reads a second through, sleeping on absolute
// deadlines of CLOCK_MONOTONIC between them instead of spinning. Each deadline lies at a random
// place within half a period either side of its point of an even grid: on average the cap, and
// no steady rotor can turn in step with the reads and look still. Threads: the sampling thread
// alone reads it; the sleep is the only system call it adds to the pass.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/devices.h"

namespace kestuvan {

inline constexpr const char* SAMPLE_RATE_VARIABLE = "KESTUVAN_SAMPLE_RATE";
inline constexpr double SAMPLE_RATE_LIMIT = 10'000'000.0;

// Reads a second; SetupError, one line naming `origin` (the option or the variable), for
// anything but a number above 0 and at most SAMPLE_RATE_LIMIT.
double parse_sample_rate(std::string_view text, std::string_view origin = SAMPLE_RATE_VARIABLE);

// The time between two deadlines: rounded up, so that a second never holds more than HZ reads.
std::int64_t pacing_period_ns(double reads_per_second);

// The deadline of the read after one due at `deadline` and made at `now`: one period on when
// on time; after a late read (a wake-up or a pass past the deadline) the first deadline of the
// same grid after `now`, so that the missed ones are skipped, never made up for by a burst.
std::int64_t next_deadline(std::int64_t deadline, std::int64_t period, std::int64_t now);

// A deadline's place around its grid point: within [-period / 2, period / 2), drawn from
// `state` (a SplitMix64 sequence, which this advances).
std::int64_t deadline_dither(std::uint64_t& state, std::int64_t period);

// The monotonic clock and the sleep, injected so that a test paces without waiting.
class PacingClock {
 public:
  virtual ~PacingClock() = default;
  virtual std::int64_t now_ns() = 0;
  virtual void sleep_until_ns(std::int64_t deadline) = 0;
};

// CLOCK_MONOTONIC and clock_nanosleep(TIMER_ABSTIME), with the sleeping thread's timer slack
// set to the smallest the kernel allows (1 ns instead of the default 50 us) at its first sleep.
std::unique_ptr<PacingClock> linux_pacing_clock();

class PacedSensor final : public SensorPort {
 public:
  // `seed` starts the deadlines' dither.
  PacedSensor(std::unique_ptr<SensorPort> sensor, double reads_per_second,
              std::unique_ptr<PacingClock> clock, std::uint64_t seed = 0);

  std::uint8_t read_status_port() override;
  std::uint64_t known_losses() override { return sensor_->known_losses(); }
  SampleKind sample_kind() const override { return sensor_->sample_kind(); }
  std::int64_t delivered_edge_time_ns() override { return sensor_->delivered_edge_time_ns(); }
  SensorFault fault() override { return sensor_->fault(); }

 private:
  std::unique_ptr<SensorPort> sensor_;
  std::unique_ptr<PacingClock> clock_;
  std::int64_t period_;
  std::optional<std::int64_t> grid_;  // none before the first read, which is at once
  std::int64_t deadline_ = 0;
  std::uint64_t dither_state_;
};

// `sensor` itself without a rate; paced at `rate` (the text of --sample-rate) otherwise.
// SetupError for a refused rate, and for a queued or counted source: the kernel keeps its
// edges, so a cap would only delay them.
std::unique_ptr<SensorPort> pace_sensor(std::unique_ptr<SensorPort> sensor,
                                        const std::optional<std::string>& rate,
                                        std::string_view origin = SAMPLE_RATE_VARIABLE);

}  // namespace kestuvan
