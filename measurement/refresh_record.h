#pragma once
// The one record of a refresh interval's figures. The monitor of the sensor reads fills its
// sampling part, the refresh the rest; every view (the log row, the published reading, the
// metrics, the title, the end-of-run line) reads it, and the sums over the measurement and the
// run are added up from it in one place.

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestuvan {

enum class RefreshKind : std::uint8_t { Start, Periodic, Change };

// The index of each direction in the figures kept for both.
inline constexpr std::size_t CLOCKWISE = 0;
inline constexpr std::size_t COUNTERCLOCKWISE = 1;

// What the monitor of the sensor reads saw over one refresh interval.
struct SamplingFigures {
  bool known = false;  // false where no monitor watches the reads
  double samples_per_second = 0.0;
  double longest_gap_seconds = 0.0;  // the longest time between two consecutive reads
  bool possible_loss = false;        // a gap, or the source itself, may have hidden a pulse
  double interval_seconds = 0.0;     // the interval's measured length, monotonic clock
  bool irregular = false;            // its length differs from 18 ticks by more than 2 %
  double precise_speed = 0.0;        // turns per minute from the edges' own times
  double possibly_lost = 0.0;        // level changes the interval's gaps may have hidden
  std::uint64_t sensor_errors = 0;   // failed reads in the interval
  // 64-bit counts since the measurement began, by direction (CLOCKWISE, COUNTERCLOCKWISE); they
  // never saturate, unlike the screen's single-precision ones.
  std::array<std::uint64_t, 2> pulses_total{};
  std::array<std::uint64_t, 2> direction_changes_total{};
  bool sensor_lost = false;  // reads failed for the whole interval, or the device is gone
  int error_number = 0;      // errno of the interval's latest failed read, 0 where none failed
  // The whole turns of pulses_total: whole_turns of each.
  std::array<std::uint64_t, 2> turns_total{};
  // Whether the source's times give a precise speed at all (a script's do not), and the bound
  // that holds the true mean speed of its span, turns per minute; the high end may be infinite.
  bool precise_speed_known = false;
  double precise_speed_low = 0.0;
  double precise_speed_high = 0.0;
};

// What one refresh showed, handed on whole; a Start record carries the divisions only.
struct RefreshRecord {
  RefreshKind kind = RefreshKind::Periodic;
  double seconds_since_start = 0.0;  // monotonic, from the start of acquisition
  // The grid as the screen shows it, single precision: its counts stop at 2^24.
  float divisions = 0.0F;
  float direction_line = 0.0F;
  float speed = 0.0F;
  float changes_to_clockwise = 0.0F;
  float changes_to_counterclockwise = 0.0F;
  float changes_total = 0.0F;
  float turns_clockwise = 0.0F;
  float turns_counterclockwise = 0.0F;
  float max_speed_clockwise = 0.0F;
  float max_speed_counterclockwise = 0.0F;
  SamplingFigures sampling;
};

// The whole turns in `pulses` at `divisions` to the turn, in 64 bits: 0 for divisions of 0.
std::uint64_t whole_turns(std::uint64_t pulses, float divisions);

// Sums over the records of the measurement (since its start record) or of the whole run.
struct FigureSums {
  std::uint64_t refreshes = 0;
  std::uint64_t marked_intervals = 0;
  double possibly_lost = 0.0;
  std::uint64_t irregular_intervals = 0;
  double longest_gap_seconds = 0.0;
  std::uint64_t failed_reads = 0;
  int error_number = 0;  // errno of the latest failed read
  bool sensor_lost = false;
};

// The latest record and the sums so far: what the title, the metrics and the end-of-run line
// are made from.
struct RunningFigures {
  bool started = false;             // a measurement has begun
  double start_wall_seconds = 0.0;  // Unix time of its start record
  RefreshRecord latest;
  FigureSums measurement;  // a start record begins it again
  FigureSums run;
  // The interval the latest refresh closed, while its record has not come: the refresh that
  // reads "r" or "f" hands none on. In no sum above until a record comes.
  bool interval_unrecorded = false;
  SamplingFigures unrecorded;
};

// The figures after `record`, handed on at `wall_seconds` (Unix time). A start record ends the
// measurement an unrecorded interval belonged to: the run's sums keep it.
void add_record(RunningFigures& figures, const RefreshRecord& record, double wall_seconds);
// The figures after a refresh closed an interval, before its record.
void add_closed_interval(RunningFigures& figures, const SamplingFigures& sampling);
// `figures` with the unrecorded interval as the latest and in the sums: what the title and the
// end-of-run line show, so that the interval a key ended counts as every other.
RunningFigures with_unrecorded_interval(const RunningFigures& figures);

// Watches the sensor reads of the pass; the refresh closes each of its intervals.
class SamplingMonitor {
 public:
  virtual ~SamplingMonitor() = default;
  // Acquisition begins (again): the time spent before it, at the prompt, is no gap.
  virtual void begin_measurement(float divisions) { static_cast<void>(divisions); }
  // Ends the interval begun by the previous refresh, in which the pulse line changed
  // `level_changes` times, at a refresh of `kind`, and begins the next one.
  virtual SamplingFigures end_interval(double level_changes, RefreshKind kind) = 0;
};

// Takes refresh records without waiting: no allocation, no lock, no system call.
class RefreshLog {
 public:
  virtual ~RefreshLog() = default;
  virtual void record(const RefreshRecord& record) noexcept = 0;
  // The sampling figures of the interval a refresh has just closed, before the refresh reads
  // its key: the one that reads "r" or "f" hands on no record after them.
  virtual void interval_closed(const SamplingFigures& sampling) noexcept {
    static_cast<void>(sampling);
  }
};

}  // namespace kestuvan
