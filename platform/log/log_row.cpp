#include "platform/log/log_row.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace kestuvan {
namespace {

void append_number(int value, int digits, std::string& text) {
  std::array<char, 16> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  const auto length = static_cast<int>(result.ptr - buffer.data());
  for (int pad = length; pad < digits; ++pad) text.push_back('0');
  text.append(buffer.data(), result.ptr);
}

void append_fixed(double value, int decimals, std::string& text) {
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::fixed, decimals);
  text.append(buffer.data(), result.ptr);
}

std::string_view kind_text(RefreshKind kind) {
  switch (kind) {
    case RefreshKind::Start:
      return "start";
    case RefreshKind::Periodic:
      return "periodic";
    case RefreshKind::Change:
      return "change";
  }
  return "";
}

}  // namespace

void append_single(float value, std::string& text) {
  std::array<char, 32> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  text.append(buffer.data(), result.ptr);
}

void append_local_time(const LocalTime& time, std::string& text) {
  append_number(time.year, 4, text);
  text.push_back('-');
  append_number(time.month, 2, text);
  text.push_back('-');
  append_number(time.day, 2, text);
  text.push_back('T');
  append_number(time.hour, 2, text);
  text.push_back(':');
  append_number(time.minute, 2, text);
  text.push_back(':');
  append_number(time.second, 2, text);
  text.push_back('.');
  append_number(time.millisecond, 3, text);
  const int offset_minutes = std::abs(time.utc_offset_seconds) / 60;
  text.push_back(time.utc_offset_seconds < 0 ? '-' : '+');
  append_number(offset_minutes / 60, 2, text);
  text.push_back(':');
  append_number(offset_minutes % 60, 2, text);
}

void append_log_row(const RefreshRecord& record, const LocalTime& time, std::string& row) {
  append_local_time(time, row);
  row.push_back(',');
  append_fixed(record.seconds_since_start, 6, row);
  row.push_back(',');
  row.append(kind_text(record.kind));
  row.push_back(',');
  append_single(record.divisions, row);
  if (record.kind == RefreshKind::Start) {
    row.append(",,,,,,,,,,,,,,,,\r\n");
    return;
  }
  row.push_back(',');
  row.append(record.direction_line == 0.0F ? "clockwise" : "counterclockwise");
  for (const float value :
       {record.speed, record.changes_to_clockwise, record.changes_to_counterclockwise,
        record.changes_total, record.turns_clockwise, record.turns_counterclockwise,
        record.max_speed_clockwise, record.max_speed_counterclockwise}) {
    row.push_back(',');
    append_single(value, row);
  }
  if (record.sampling.known) {
    row.push_back(',');
    append_fixed(record.sampling.samples_per_second, 0, row);
    row.push_back(',');
    append_fixed(record.sampling.longest_gap_seconds * 1e6, 1, row);
    row.push_back(',');
    row.push_back(record.sampling.possible_loss ? '1' : '0');
    row.push_back(',');
    append_fixed(record.sampling.interval_seconds, 6, row);
    row.push_back(',');
    append_fixed(record.sampling.precise_speed, 4, row);
    row.push_back(',');
    append_fixed(record.sampling.possibly_lost, 0, row);
    row.push_back(',');
    row.append(std::to_string(record.sampling.sensor_errors));
  } else {
    row.append(",,,,,,,");
  }
  row.append("\r\n");
}

}  // namespace kestuvan
