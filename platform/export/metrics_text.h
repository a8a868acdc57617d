#pragma once
// The metrics a Prometheus scrape reads, in its text exposition format, made from the running
// figures by one table: each series' name, type, unit and help beside the log column whose
// figure it carries.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "measurement/refresh_record.h"

namespace kestuvan {

// What the exposition shows beside the figures.
struct MetricsContext {
  std::string_view version;
  std::string_view sensor;
  std::uint64_t log_rows_lost = 0;
};

struct MetricSource {
  const RunningFigures& figures;
  const MetricsContext& context;
};

enum class MetricType : std::uint8_t { Gauge, Counter };

// When a series is shown: always, once a measurement has begun, while the latest interval's
// sampling figures are known, or while they include a precise speed (a source without a time of
// its own has none).
enum class MetricShown : std::uint8_t { Always, Started, Sampled, Timed };

// How a series carries its column's figure: the latest row's value, or its sum over the rows of
// the measurement (a flag counts the rows that have it).
enum class MetricReading : std::uint8_t { Latest, Summed };

// One series of the exposition. Series of one family follow each other and share its name,
// type, unit and help; a family whose series are split by a label carries the column's figure
// in the sum of its series.
struct MetricRow {
  std::string_view name;
  MetricType type;
  std::string_view unit;  // the unit the name ends in (before "_total"), empty for a plain number
  std::string_view help;
  std::string_view column;  // the log column whose figure it is; empty for the run's own
  MetricReading reading;
  MetricShown shown;
  // Appends the series' labels, if any, a blank and its value.
  void (*append)(const MetricSource& source, std::string& text);
};

// The series in the order the page shows them.
std::span<const MetricRow> metric_rows();

// The text exposition format (version 0.0.4), each family with HELP and TYPE.
std::string metrics_exposition(const RunningFigures& figures, const MetricsContext& context);

}  // namespace kestuvan
