#pragma once
// From the logic packets of a sigrok device or recording to the samples the pass reads: the
// stream's first sample and every sample where the direction or the pulse channel changed, each
// with its time on the device's own clock (its index over the device's rate, never the
// machine's clock); and the watch on a live device that delivers fewer samples than the time
// that passed. Pure: the packets and their arrival times come in as values.

#include <cstdint>
#include <span>

#include "platform/sensors/status_byte.h"

namespace kestuvan {

// The time of sample `index` of a stream whose sample 0 fell at `origin_ns`, rounded down to
// the nanosecond; exact for any index, where index × 10^9 would not fit in 64 bits.
constexpr std::int64_t sample_time_ns(std::int64_t origin_ns, std::uint64_t rate_hz,
                                      std::uint64_t index) {
  constexpr std::uint64_t NS = 1'000'000'000ULL;
  return origin_ns +
         static_cast<std::int64_t>(index / rate_hz * NS + index % rate_hz * NS / rate_hz);
}

// One sample handed to the pass: its status byte at its time.
struct LogicSample {
  std::int64_t time_ns = 0;
  std::uint8_t status = sensor_status(false, false);
};

// A stream of samples of one rate. Bit N of a sample (little-endian over its unitsize bytes)
// is the channel of index N.
struct LogicStream {
  unsigned direction_bit = 1;
  unsigned pulse_bit = 0;
  std::uint64_t rate_hz = 1;
  std::int64_t origin_ns = 0;  // the time of sample 0
  std::uint64_t samples = 0;   // taken so far
  bool direction = false;      // the levels of the latest sample taken
  bool pulse = false;
};

LogicStream start_logic_stream(unsigned direction_bit, unsigned pulse_bit, std::uint64_t rate_hz,
                               std::int64_t origin_ns);

// The time just after the latest sample taken: the earliest a sample still to come can have.
inline std::int64_t covered_until_ns(const LogicStream& stream) {
  return sample_time_ns(stream.origin_ns, stream.rate_hz, stream.samples);
}

// The status of the stream's latest levels.
inline std::uint8_t stream_status(const LogicStream& stream) {
  return sensor_status(stream.direction, stream.pulse);
}

// Takes one packet of `unitsize`-byte samples (a trailing part of a sample is ignored) and
// hands `out` the stream's very first sample, twice, and each sample where a channel changed.
// The counting rules act on one line a pass, so a pass that saw both lines change would miss
// the pulse: where both changed, the direction goes first, as two samples of the same time; and
// the first sample comes twice, as a polled source's first two reads would give it, since the
// counting may find both lines changed against the lines it starts from.
template <typename Out>
void take_logic_packet(LogicStream& stream, std::span<const std::uint8_t> data, unsigned unitsize,
                       Out&& out) {
  if (unitsize == 0) return;
  const unsigned direction_byte = stream.direction_bit / 8;
  const unsigned pulse_byte = stream.pulse_bit / 8;
  const auto direction_mask = static_cast<std::uint8_t>(1U << (stream.direction_bit % 8));
  const auto pulse_mask = static_cast<std::uint8_t>(1U << (stream.pulse_bit % 8));
  const std::size_t count = data.size() / unitsize;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* sample = data.data() + i * unitsize;
    const bool direction =
        direction_byte < unitsize && (sample[direction_byte] & direction_mask) != 0;
    const bool pulse = pulse_byte < unitsize && (sample[pulse_byte] & pulse_mask) != 0;
    const std::uint64_t index = stream.samples++;
    const bool first = index == 0;
    if (!first && direction == stream.direction && pulse == stream.pulse) [[likely]] {
      continue;
    }
    const std::int64_t time = sample_time_ns(stream.origin_ns, stream.rate_hz, index);
    if (first) {
      out(LogicSample{time, sensor_status(direction, pulse)});
    } else if (direction != stream.direction && pulse != stream.pulse) {
      out(LogicSample{time, sensor_status(direction, stream.pulse)});
    }
    stream.direction = direction;
    stream.pulse = pulse;
    out(LogicSample{time, sensor_status(direction, pulse)});
  }
}

// How far a live device's samples run behind the machine's clock. The least lag of each window
// of arrivals is compared with the least seen before: packets come in bursts (every 10 ms on an
// fx2lafw, every 100 ms from the demo driver) and a busy machine delays them, but only samples
// that never came leave every arrival of a whole window late.
struct DeliveryWatch {
  bool window_open = false;
  std::int64_t window_start_ns = 0;
  std::int64_t window_least_lag_ns = 0;
  bool floor_known = false;
  std::int64_t floor_ns = 0;  // the least lag of the windows before, following a slow drift
};

// A window of arrivals.
inline constexpr std::int64_t DELIVERY_WINDOW_NS = 1'000'000'000;
// A window whose least lag exceeds the floor by this much has lost samples.
inline constexpr std::int64_t SHORTFALL_LIMIT_NS = 50'000'000;
// The floor follows a device whose crystal is this much slower than the machine's (a crystal
// is within 100 ppm), per nanosecond of window.
inline constexpr double DELIVERY_DRIFT = 1e-3;

// At the arrival at `arrival_ns` (the machine's clock) of a packet whose samples reach
// `covered_ns` (the stream's clock, set on the machine's at its start): the samples missing,
// as the time they would have covered, when a window closes short of them; 0 otherwise. The
// caller moves the stream's origin on by it, so that the samples after it keep their true time.
std::int64_t watch_delivery(DeliveryWatch& watch, std::int64_t arrival_ns, std::int64_t covered_ns);

// The failures of a live device (a stream that ended, a shortfall): it is reopened after one,
// and a second within one refresh interval of it is a failure of the sensor.
struct FailureWatch {
  bool failed_before = false;
  std::int64_t latest_ns = 0;
};

// 18 timer ticks: one refresh interval.
inline constexpr std::int64_t FAILURE_INTERVAL_NS = 988'662'000;

// True when the failure at `now_ns` follows another within one interval.
inline bool second_failure(FailureWatch& watch, std::int64_t now_ns) {
  const bool second = watch.failed_before && now_ns - watch.latest_ns < FAILURE_INTERVAL_NS;
  watch.failed_before = true;
  watch.latest_ns = now_ns;
  return second;
}

}  // namespace kestuvan
