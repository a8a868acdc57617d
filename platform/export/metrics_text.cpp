#include "platform/export/metrics_text.h"

#include <charconv>
#include <cmath>

namespace kestuvan {
namespace {

struct Family {
  std::string_view name;
  std::string_view type;
  std::string_view help;
};

void append_family(const Family& family, std::string& text) {
  text.append("# HELP ").append(family.name).append(" ").append(family.help).append("\n");
  text.append("# TYPE ").append(family.name).append(" ").append(family.type).append("\n");
}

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

void append_count(std::uint64_t value, std::string& text) {
  std::array<char, 24> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  text.append(buffer.data(), result.ptr);
}

// A label value with \, " and newline escaped.
void append_label(std::string_view value, std::string& text) {
  for (const char c : value) {
    if (c == '\\' || c == '"') text.push_back('\\');
    if (c == '\n') {
      text.append("\\n");
      continue;
    }
    text.push_back(c);
  }
}

void gauge(std::string_view name, std::string_view help, double value, std::string& text) {
  append_family({name, "gauge", help}, text);
  text.append(name).append(" ");
  append_value(value, text);
  text.append("\n");
}

void counter(std::string_view name, std::string_view help, double value, std::string& text) {
  append_family({name, "counter", help}, text);
  text.append(name).append(" ");
  append_value(value, text);
  text.append("\n");
}

void counter_by_direction(std::string_view name, std::string_view help,
                          const std::array<std::uint64_t, 2>& values, std::string& text) {
  append_family({name, "counter", help}, text);
  constexpr std::array<std::string_view, 2> DIRECTIONS{"clockwise", "counterclockwise"};
  for (std::size_t i = 0; i < DIRECTIONS.size(); ++i) {
    text.append(name).append("{direction=\"").append(DIRECTIONS[i]).append("\"} ");
    append_count(values[i], text);
    text.append("\n");
  }
}

}  // namespace

void add_refresh(MetricsFigures& figures, const RefreshRecord& record, double wall_seconds) {
  if (record.kind == RefreshKind::Start) {
    figures = MetricsFigures{};
    figures.started = true;
    figures.start_time_seconds = wall_seconds;
    return;
  }
  const SamplingFigures& sampling = record.sampling;
  figures.speed = record.speed;
  figures.precise_speed = sampling.precise_speed;
  figures.direction = record.direction_line == 0.0F ? 1 : -1;
  figures.pulses_total = sampling.pulses_total;
  figures.direction_changes_total = sampling.direction_changes_total;
  ++figures.refreshes_total;
  figures.sampling_known = sampling.known;
  figures.samples_per_second = sampling.samples_per_second;
  figures.longest_gap_seconds = sampling.longest_gap_seconds;
  figures.possibly_lost_total += sampling.possibly_lost;
  if (sampling.possible_loss) ++figures.marked_intervals_total;
}

std::string metrics_exposition(const MetricsFigures& figures, const MetricsContext& context) {
  std::string text;
  text.reserve(4096);
  append_family({"kestuvan_build_info", "gauge", "The program's version and sensor, as labels."},
                text);
  text.append("kestuvan_build_info{version=\"");
  append_label(context.version, text);
  text.append("\",sensor=\"");
  append_label(context.sensor, text);
  text.append("\"} 1\n");
  counter("kestuvan_log_rows_lost_total", "Log rows dropped or not written since the start.",
          static_cast<double>(context.log_rows_lost), text);
  // Before the first measurement begins (the divisions are being asked) there is nothing more.
  if (!figures.started) return text;
  gauge("kestuvan_measurement_start_time_seconds",
        "Unix time at which the measurement (and its counters) began; a restart begins it again.",
        figures.start_time_seconds, text);
  gauge("kestuvan_speed_rpm", "The speed the screen shows, in turns per minute.", figures.speed,
        text);
  gauge("kestuvan_precise_speed_rpm", "The speed from the edges' own times, in turns per minute.",
        figures.precise_speed, text);
  gauge("kestuvan_direction", "The direction of turning: 1 clockwise, -1 counter-clockwise.",
        figures.direction, text);
  counter_by_direction("kestuvan_pulses_total", "Pulses counted since the measurement began.",
                       figures.pulses_total, text);
  counter_by_direction("kestuvan_direction_changes_total",
                       "Changes of direction to each direction since the measurement began.",
                       figures.direction_changes_total, text);
  counter("kestuvan_refreshes_total", "Refreshes since the measurement began.",
          static_cast<double>(figures.refreshes_total), text);
  counter("kestuvan_possibly_lost_changes_total",
          "Level changes of the pulse line the sampling gaps may have hidden.",
          figures.possibly_lost_total, text);
  counter("kestuvan_marked_intervals_total",
          "Refresh intervals marked because a pulse may have been missed.",
          static_cast<double>(figures.marked_intervals_total), text);
  if (figures.sampling_known) {
    gauge("kestuvan_samples_per_second", "Sensor reads per second over the latest interval.",
          figures.samples_per_second, text);
    gauge("kestuvan_longest_gap_seconds",
          "The longest time between two sensor reads in the latest interval.",
          figures.longest_gap_seconds, text);
  }
  return text;
}

}  // namespace kestuvan
