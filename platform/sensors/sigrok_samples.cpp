/*
 * Sets up a logic stream and detects samples that a live device never delivered, by comparing the
 * least lag of each window of arrivals with a floor learnt from earlier windows.
 */
#include "platform/sensors/sigrok_samples.h"

#include <algorithm>

namespace kestuvan {

LogicStream start_logic_stream(unsigned direction_bit, unsigned pulse_bit, std::uint64_t rate_hz,
                               std::int64_t origin_ns) {
  LogicStream stream;
  stream.direction_bit = direction_bit;
  stream.pulse_bit = pulse_bit;
  // sample_time_ns divides by the rate, so zero must not get through.
  stream.rate_hz = rate_hz == 0 ? 1 : rate_hz;
  stream.origin_ns = origin_ns;
  return stream;
}

std::int64_t watch_delivery(DeliveryWatch& watch, std::int64_t arrival_ns,
                            std::int64_t covered_ns) {
  const std::int64_t lag = arrival_ns - covered_ns;
  if (!watch.window_open) {
    watch.window_open = true;
    watch.window_start_ns = arrival_ns;
    watch.window_least_lag_ns = lag;
    return 0;
  }
  watch.window_least_lag_ns = std::min(watch.window_least_lag_ns, lag);
  const std::int64_t length = arrival_ns - watch.window_start_ns;
  if (length < DELIVERY_WINDOW_NS) return 0;
  const std::int64_t least = watch.window_least_lag_ns;
  watch.window_start_ns = arrival_ns;
  watch.window_least_lag_ns = lag;
  if (!watch.floor_known) {
    watch.floor_known = true;
    watch.floor_ns = least;
    return 0;
  }
  // With a floor of 5 ms and a least lag of 65 ms, `behind` is 60 ms, over the 50 ms limit, and is
  // returned as missing.
  const std::int64_t behind = least - watch.floor_ns;
  if (behind > SHORTFALL_LIMIT_NS) {
    // The stream's origin moves on by it, which takes this packet's lag back to the floor.
    watch.window_least_lag_ns = lag - behind;
    return behind;
  }
  // A window of 1 s lets the floor rise by at most 1 ms; a smaller lag lowers it at once.
  const auto drift = static_cast<std::int64_t>(DELIVERY_DRIFT * static_cast<double>(length));
  watch.floor_ns = std::min(least, watch.floor_ns + drift);
  return 0;
}

}  // namespace kestuvan
