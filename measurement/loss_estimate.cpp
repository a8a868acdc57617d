#include "measurement/loss_estimate.h"

#include <algorithm>
#include <cmath>

namespace kestuvan {
namespace {

// The rounding of the lengths' and rates' products only ever widens the range.
constexpr double ROUNDING = 1e-12;
// Far beyond any count a gap can hold, and still exact in a double.
constexpr double MOST_COUNTED = 4e15;

std::uint64_t whole(double count) {
  return static_cast<std::uint64_t>(std::clamp(count, 0.0, MOST_COUNTED));
}

}  // namespace

HiddenRange hidden_changes(double shortest, double longest, const RateRange& rate,
                           std::uint64_t seen, bool parity_known) {
  if (!(rate.most > 0.0) || !(longest > 0.0)) return {};
  // A stretch of length L at r holds floor(L × r) changes or one more, whatever its phase.
  const std::uint64_t fewest = whole(std::floor(shortest * rate.least * (1.0 - ROUNDING)));
  const std::uint64_t most = whole(std::floor(longest * rate.most * (1.0 + ROUNDING))) + 1;
  if (most < seen) return {};
  HiddenRange hidden;
  if (parity_known) {
    // As many as were seen, and an even number more.
    hidden.most = (most - seen) / 2 * 2;
    const std::uint64_t beyond = fewest > seen ? fewest - seen : 0;
    hidden.least = (beyond + 1) / 2 * 2;
  } else {
    // The read still to come shows one more or none: any number more, of which an even one hid.
    hidden.most = (most - seen) / 2 * 2;
    const std::uint64_t beyond = fewest > seen + 1 ? fewest - seen - 1 : 0;
    hidden.least = (beyond + 1) / 2 * 2;
  }
  hidden.least = std::min(hidden.least, hidden.most);
  return hidden;
}

JudgedGap judge_gap(double shortest, double longest, const RateRange& rate, std::uint64_t seen,
                    bool parity_known, const GapLimits& limits) {
  JudgedGap judged;
  if (!(rate.most > 0.0)) return judged;
  judged.hidden = hidden_changes(shortest, longest, rate, seen, parity_known);
  const HiddenRange doubled =
      hidden_changes(shortest, longest, {rate.least, 2.0 * rate.most}, seen, parity_known);
  if (doubled.most == 0 && longest <= limits.harmless) {
    judged.verdict = GapVerdict::Harmless;
  } else if (judged.hidden.least == judged.hidden.most && longest <= limits.bridged) {
    judged.verdict = GapVerdict::Bridged;
  } else {
    judged.verdict = GapVerdict::Breaks;
  }
  return judged;
}

}  // namespace kestuvan
