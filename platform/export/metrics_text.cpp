/*
 * Writes the running figures as a Prometheus text page by walking one constant table from top to
 * bottom. A row holds a series' description, the condition under which it is shown and a small
 * function that appends its labels and value; the walk adds the name before it and the line end
 * after it. Family headers are written when the name changes from the last row shown, so the
 * table's order is part of the output format. No state is kept between calls: the page depends on
 * the figures and context passed in.
 */
#include "platform/export/metrics_text.h"

#include <array>
#include <charconv>
#include <cmath>

namespace kestuvan {
namespace {

// Finite values use to_chars, which gives the shortest text that reads back as the same double and
// ignores the locale, so the decimal sign stays a point. The other values are spelled out because
// to_chars would write "nan" and "inf" instead of the format's own forms.
void append_value(double value, std::string& text) {
  if (std::isnan(value)) {
    text.append("NaN");
  } else if (std::isinf(value)) {
    text.append(value > 0 ? "+Inf" : "-Inf");
  } else {
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    text.append(buffer.data(), result.ptr);
  }
}

// Writes the integer directly, so counts above 2^53 keep their last digits, which a double would
// round. The largest 64-bit value has 20 digits and fits the buffer.
void append_count(std::uint64_t value, std::string& text) {
  std::array<char, 24> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  text.append(buffer.data(), result.ptr);
}

// A label value with \, " and newline escaped.
void append_label(std::string_view value, std::string& text) {
  for (const char c : value) {
    if (c == '\\' || c == '"') text.push_back('\\');
    // A raw newline would end the series' line in the middle of the label, so it becomes a
    // backslash and an n, and the character itself is skipped.
    if (c == '\n') {
      text.append("\\n");
      continue;
    }
    text.push_back(c);
  }
}

// A series without labels.
void plain(double value, std::string& text) {
  text.push_back(' ');
  append_value(value, text);
}

// Indexed by CLOCKWISE and COUNTERCLOCKWISE, so the order of the names must match those constants.
constexpr std::array<std::string_view, 2> DIRECTIONS{"clockwise", "counterclockwise"};

// One direction's series of a family split by direction.
void by_direction(std::size_t direction, std::uint64_t value, std::string& text) {
  text.append("{direction=\"").append(DIRECTIONS[direction]).append("\"} ");
  append_count(value, text);
}

const SamplingFigures& latest_sampling(const MetricSource& source) {
  return source.figures.latest.sampling;
}

using enum MetricType;
using enum MetricReading;
using enum MetricShown;

// Rows of one family must stay next to each other, or its HELP and TYPE lines would be written
// twice. The size must match the number of rows: a missing row would be filled with an empty one,
// shown always and with a null function to call.
constexpr std::array<MetricRow, 17> ROWS{{
    {"kestuvan_build_info", Gauge, "", "The program's version and sensor, as labels.", "", Latest,
     Always,
     [](const MetricSource& source, std::string& text) {
       // The value is a constant 1; the information is in the labels, which are escaped because a
       // quote or backslash in the text would break the line.
       text.append("{version=\"");
       append_label(source.context.version, text);
       text.append("\",sensor=\"");
       append_label(source.context.sensor, text);
       text.append("\"} 1");
     }},
    {"kestuvan_log_rows_lost_total", Counter, "",
     "Log rows dropped or not written since the start.", "", Latest, Always,
     [](const MetricSource& source, std::string& text) {
       // The count passes through a double, which is exact up to 2^53.
       plain(static_cast<double>(source.context.log_rows_lost), text);
     }},
    {"kestuvan_measurement_start_time_seconds", Gauge, "seconds",
     "Unix time at which the measurement (and its counters) began; a restart begins it again.", "",
     Latest, Started,
     [](const MetricSource& source, std::string& text) {
       plain(source.figures.start_wall_seconds, text);
     }},
    {"kestuvan_speed_rpm", Gauge, "rpm", "The speed the screen shows, in turns per minute.",
     "speed", Latest, Started,
     [](const MetricSource& source, std::string& text) {
       plain(source.figures.latest.speed, text);
     }},
    {"kestuvan_precise_speed_rpm", Gauge, "rpm",
     "The speed from the edges' own times, in turns per minute.", "precise_speed", Latest, Timed,
     [](const MetricSource& source, std::string& text) {
       plain(latest_sampling(source).precise_speed, text);
     }},
    {"kestuvan_precise_speed_low_rpm", Gauge, "rpm",
     "The low end of the bound that holds the precise speed's true mean, in turns per minute.",
     "precise_speed_low", Latest, Timed,
     [](const MetricSource& source, std::string& text) {
       plain(latest_sampling(source).precise_speed_low, text);
     }},
    {"kestuvan_precise_speed_high_rpm", Gauge, "rpm",
     "The high end of the bound that holds the precise speed's true mean, in turns per minute.",
     "precise_speed_high", Latest, Timed,
     [](const MetricSource& source, std::string& text) {
       plain(latest_sampling(source).precise_speed_high, text);
     }},
    {"kestuvan_direction", Gauge, "",
     "The direction of turning: 1 clockwise, -1 counter-clockwise.", "direction", Latest, Started,
     [](const MetricSource& source, std::string& text) {
       // A line of exactly 0 reads as clockwise and gives 1; any other value gives -1.
       plain(source.figures.latest.direction_line == 0.0F ? 1.0 : -1.0, text);
     }},
    {"kestuvan_pulses_total", Counter, "", "Pulses counted since the measurement began.",
     "pulses_clockwise_total", Latest, Started,
     [](const MetricSource& source, std::string& text) {
       // The index appears twice, for the label and for the figure, and the two must agree or the
       // count appears under the wrong direction.
       by_direction(CLOCKWISE, latest_sampling(source).pulses_total[CLOCKWISE], text);
     }},
    {"kestuvan_pulses_total", Counter, "", "Pulses counted since the measurement began.",
     "pulses_counterclockwise_total", Latest, Started,
     [](const MetricSource& source, std::string& text) {
       by_direction(COUNTERCLOCKWISE, latest_sampling(source).pulses_total[COUNTERCLOCKWISE], text);
     }},
    {"kestuvan_direction_changes_total", Counter, "",
     "Changes of direction to each direction since the measurement began.",
     "direction_changes_total", Latest, Started,
     [](const MetricSource& source, std::string& text) {
       by_direction(CLOCKWISE, latest_sampling(source).direction_changes_total[CLOCKWISE], text);
     }},
    {"kestuvan_direction_changes_total", Counter, "",
     "Changes of direction to each direction since the measurement began.",
     "direction_changes_total", Latest, Started,
     [](const MetricSource& source, std::string& text) {
       by_direction(COUNTERCLOCKWISE,
                    latest_sampling(source).direction_changes_total[COUNTERCLOCKWISE], text);
     }},
    {"kestuvan_refreshes_total", Counter, "", "Refreshes since the measurement began.", "", Latest,
     Started,
     [](const MetricSource& source, std::string& text) {
       plain(static_cast<double>(source.figures.measurement.refreshes), text);
     }},
    {"kestuvan_possibly_lost_changes_total", Counter, "",
     "Level changes of the pulse line the sampling gaps may have hidden.", "possibly_lost", Summed,
     Started,
     [](const MetricSource& source, std::string& text) {
       plain(source.figures.measurement.possibly_lost, text);
     }},
    {"kestuvan_marked_intervals_total", Counter, "",
     "Refresh intervals marked because a pulse may have been missed.", "possible_loss", Summed,
     Started,
     [](const MetricSource& source, std::string& text) {
       plain(static_cast<double>(source.figures.measurement.marked_intervals), text);
     }},
    {"kestuvan_samples_per_second", Gauge, "", "Sensor reads per second over the latest interval.",
     "samples_per_second", Latest, Sampled,
     [](const MetricSource& source, std::string& text) {
       plain(latest_sampling(source).samples_per_second, text);
     }},
    {"kestuvan_longest_gap_seconds", Gauge, "seconds",
     "The longest time between two sensor reads in the latest interval.", "longest_gap_us", Latest,
     Sampled,
     [](const MetricSource& source, std::string& text) {
       // The figure is passed on in seconds without scaling, although the log column named beside
       // it ends in "us".
       plain(latest_sampling(source).longest_gap_seconds, text);
     }},
}};

// The conditions build on each other: a Timed series needs all that a Sampled one needs, and that
// one needs a started measurement. A series that fails its condition is left off the page rather
// than shown as 0, which a reader would take for a measured value.
bool is_shown(MetricShown shown, const RunningFigures& figures) {
  switch (shown) {
    case Always:
      return true;
    case Started:
      return figures.started;
    case Sampled:
      return figures.started && figures.latest.sampling.known;
    case Timed:
      return figures.started && figures.latest.sampling.known &&
             figures.latest.sampling.precise_speed_known;
  }
  // Reached only by a value outside the enumeration; with no default case above, a compiler can
  // warn when a new enumerator is not handled.
  return false;
}

// The help text is written as it stands, so a row's help must hold no newline and no backslash,
// which the format would want escaped.
void append_family(const MetricRow& row, std::string& text) {
  text.append("# HELP ").append(row.name).append(" ").append(row.help).append("\n");
  text.append("# TYPE ")
      .append(row.name)
      .append(row.type == Counter ? " counter" : " gauge")
      .append("\n");
}

}  // namespace

std::span<const MetricRow> metric_rows() { return ROWS; }

std::string metrics_exposition(const RunningFigures& figures, const MetricsContext& context) {
  // Holds references to both arguments, so it must not outlive this call.
  const MetricSource source{figures, context};
  std::string text;
  text.reserve(4096);
  std::string_view family;
  for (const MetricRow& row : ROWS) {
    // Before the first measurement begins (the divisions are being asked) there is less.
    if (!is_shown(row.shown, figures)) continue;
    // The second kestuvan_pulses_total row finds its name already in `family` and adds only its
    // series line. Hidden rows are passed over before this point, so a family with no visible
    // series leaves no header behind.
    if (row.name != family) append_family(row, text);
    family = row.name;
    text.append(row.name);
    row.append(source, text);
    text.push_back('\n');
  }
  return text;
}

}  // namespace kestuvan
