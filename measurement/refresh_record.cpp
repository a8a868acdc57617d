#include "measurement/refresh_record.h"

#include <algorithm>
#include <cmath>

namespace kestuvan {
namespace {

void add_interval(FigureSums& sums, const SamplingFigures& sampling) {
  ++sums.refreshes;
  if (sampling.possible_loss) ++sums.marked_intervals;
  sums.possibly_lost += sampling.possibly_lost;
  if (sampling.irregular) ++sums.irregular_intervals;
  sums.longest_gap_seconds = std::max(sums.longest_gap_seconds, sampling.longest_gap_seconds);
  sums.failed_reads += sampling.sensor_errors;
  if (sampling.sensor_errors > 0) sums.error_number = sampling.error_number;
  sums.sensor_lost = sums.sensor_lost || sampling.sensor_lost;
}

}  // namespace

std::uint64_t whole_turns(std::uint64_t pulses, float divisions) {
  if (!(divisions > 0.0F)) return 0;
  // The 64-bit significand holds every count exactly.
  return static_cast<std::uint64_t>(
      std::floor(static_cast<long double>(pulses) / static_cast<long double>(divisions)));
}

void add_record(RunningFigures& figures, const RefreshRecord& record, double wall_seconds) {
  figures.latest = record;
  if (record.kind == RefreshKind::Start) {
    figures.started = true;
    figures.start_wall_seconds = wall_seconds;
    figures.measurement = FigureSums{};
    return;
  }
  add_interval(figures.measurement, record.sampling);
  add_interval(figures.run, record.sampling);
}

}  // namespace kestuvan
