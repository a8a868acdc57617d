/*
 * Adds closed intervals to the sums of the measurement and of the run. add_closed_interval sets an
 * interval's figures aside; the next record drops them and adds its own, except that a Start
 * record moves them into the run's sums. with_unrecorded_interval adds them to a copy, so a record
 * that still comes does not count them twice.
 */
#include "measurement/refresh_record.h"

#include <algorithm>
#include <cmath>

namespace kestuvan {
namespace {

void add_to_sums(FigureSums& sums, const SamplingFigures& sampling) {
  ++sums.refreshes;
  if (sampling.possible_loss) ++sums.marked_intervals;
  sums.possibly_lost += sampling.possibly_lost;
  if (sampling.irregular) ++sums.irregular_intervals;
  sums.longest_gap_seconds = std::max(sums.longest_gap_seconds, sampling.longest_gap_seconds);
  sums.failed_reads += sampling.sensor_errors;
  // An interval without failures must not wipe the errno of an earlier one.
  if (sampling.sensor_errors > 0) sums.error_number = sampling.error_number;
  sums.sensor_lost = sums.sensor_lost || sampling.sensor_lost;
}

}  // namespace

std::uint64_t whole_turns(std::uint64_t pulses, float divisions) {
  // Negated so that NaN gives 0 too; 1000 pulses at 360 divisions give 2.
  if (!(divisions > 0.0F)) return 0;
  // The 64-bit significand holds every count exactly.
  return static_cast<std::uint64_t>(
      std::floor(static_cast<long double>(pulses) / static_cast<long double>(divisions)));
}

void add_record(RunningFigures& figures, const RefreshRecord& record, double wall_seconds) {
  figures.latest = record;
  if (record.kind == RefreshKind::Start) {
    if (figures.interval_unrecorded) add_to_sums(figures.run, figures.unrecorded);
    figures.interval_unrecorded = false;
    figures.started = true;
    figures.start_wall_seconds = wall_seconds;
    // The return below keeps the Start record's own sampling part out of both sums.
    figures.measurement = FigureSums{};
    return;
  }
  // The record of the interval closed last, if one was.
  figures.interval_unrecorded = false;
  add_to_sums(figures.measurement, record.sampling);
  add_to_sums(figures.run, record.sampling);
}

void add_closed_interval(RunningFigures& figures, const SamplingFigures& sampling) {
  figures.interval_unrecorded = true;
  figures.unrecorded = sampling;
}

RunningFigures with_unrecorded_interval(const RunningFigures& figures) {
  RunningFigures shown = figures;
  if (!figures.interval_unrecorded) return shown;
  shown.interval_unrecorded = false;
  shown.latest.sampling = figures.unrecorded;
  add_to_sums(shown.measurement, figures.unrecorded);
  add_to_sums(shown.run, figures.unrecorded);
  return shown;
}

}  // namespace kestuvan
