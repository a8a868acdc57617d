/*
 * Formats one refresh record and its local time as a line of comma-separated values. A single
 * table pairs each column's name with the function that writes its cell, and both the header and
 * the rows walk that table, so they cannot differ in order or number. A cell function appends its
 * text and returns true, or appends nothing and returns false when the record has no such figure.
 * Numbers go through std::to_chars, so the locale never changes the decimal point.
 */
#include "platform/log/log_row.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kestuvan {
namespace {

void append_number(int value, int digits, std::string& text) {
  std::array<char, 16> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  const auto length = static_cast<int>(result.ptr - buffer.data());
  // Pads to a minimum width and never cuts: 7 with three digits becomes 007, while 12345 with four
  // stays 12345.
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
  // Without a precision, to_chars writes the shortest text that reads back as the same float, so
  // 0.1F is written as 0.1 and not with the digits of its binary value.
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
  // The sign is taken off first, because division would carry it into both hours and minutes. An
  // offset of -12600 seconds gives 210 minutes, then 3 and 30, written as -03:30; -1800 still
  // shows its sign, as -00:30.
  const int offset_minutes = std::abs(time.utc_offset_seconds) / 60;
  text.push_back(time.utc_offset_seconds < 0 ? '-' : '+');
  append_number(offset_minutes / 60, 2, text);
  text.push_back(':');
  append_number(offset_minutes % 60, 2, text);
}

namespace {

// The start row comes before any measurement, so the cells that depend on this test stay empty in
// it.
bool measured(const LogRowSource& source) { return source.record.kind != RefreshKind::Start; }

bool sampled(const LogRowSource& source) {
  // The start row is excluded here as well, even if its sampling figures are marked as known.
  return measured(source) && source.record.sampling.known;
}

// The precise speed's cells are empty for a source without a time of its own.
bool timed(const LogRowSource& source) {
  return sampled(source) && source.record.sampling.precise_speed_known;
}

// A bound's end with nine significant digits, rounded away from the bound's inside (down for its
// low end, up for its high one), so that printing never narrows it.
void append_bound(double value, bool up, std::string& text) {
  // Infinity has no decimal exponent to work with, so it is written out by hand.
  if (!std::isfinite(value)) {
    text.append(value > 0 ? "inf" : "-inf");
    return;
  }
  // log10 of zero is minus infinity, which must not reach the cast to int below.
  if (value == 0.0) {
    text.push_back('0');
    return;
  }
  constexpr int SIGNIFICANT = 9;
  // The exponent is the place of the first digit: 123.456 has exponent 2 and gets 6 decimals, 0.05
  // has exponent -2 and gets 10. From 1e8 upwards no decimals are left and the number is printed
  // whole.
  const int exponent = static_cast<int>(std::floor(std::log10(std::fabs(value))));
  const int decimals = std::max(0, SIGNIFICANT - 1 - exponent);
  std::array<char, 64> buffer{};
  auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                               std::chars_format::fixed, decimals);
  double printed = 0.0;
  // to_chars rounds to the nearest value, which may lie on either side, so the text is read back
  // to see which way it went.
  std::from_chars(buffer.data(), written.ptr, printed);
  if (up ? printed < value : printed > value) {
    // One unit of the last decimal moves the text outwards. A low end of 2/3 prints as
    // 0.666666667, which is above the value, so it is written again as 0.666666666; as a high end
    // the first text would stand.
    const double step = std::pow(10.0, -decimals);
    written =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                      up ? printed + step : printed - step, std::chars_format::fixed, decimals);
  }
  text.append(buffer.data(), written.ptr);
}

void append_count(std::uint64_t count, std::string& text) {
  // The largest 64-bit count has 20 digits, so it fits.
  std::array<char, 24> digits{};
  const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), count);
  text.append(digits.data(), written.ptr);
}

// Chosen as a template argument, so each total column gets a plain function of its own for the
// table.
enum class Directions : std::uint8_t { Clockwise, Counterclockwise, Both };

// A cell of a 64-bit total, of one direction or of both, empty where no monitor counts.
template <std::array<std::uint64_t, 2> SamplingFigures::*field, Directions directions>
bool total_cell(const LogRowSource& source, std::string& text) {
  if (!sampled(source)) return false;
  // The member pointer picks the pair of totals, which is indexed by direction. With 12 clockwise
  // and 11 counterclockwise, Both writes 23.
  const std::array<std::uint64_t, 2>& total = source.record.sampling.*field;
  switch (directions) {
    case Directions::Clockwise:
      append_count(total[CLOCKWISE], text);
      break;
    case Directions::Counterclockwise:
      append_count(total[COUNTERCLOCKWISE], text);
      break;
    case Directions::Both:
      append_count(total[CLOCKWISE] + total[COUNTERCLOCKWISE], text);
      break;
  }
  return true;
}

// A cell of a single-precision field the start row leaves empty.
template <float RefreshRecord::*field>
bool single_cell(const LogRowSource& source, std::string& text) {
  if (!measured(source)) return false;
  append_single(source.record.*field, text);
  return true;
}

// The order here is the order of the columns in the file, so moving an entry changes the format
// for whoever reads columns by position. The array's size is written out and has to be raised with
// each added entry.
constexpr std::array<LogColumn, 27> COLUMNS{{
    {"time", CellType::Text,
     [](const LogRowSource& source, std::string& text) {
       append_local_time(source.time, text);
       return true;
     }},
    {"seconds", CellType::Number,
     [](const LogRowSource& source, std::string& text) {
       append_fixed(source.record.seconds_since_start, 6, text);
       return true;
     }},
    {"kind", CellType::Text,
     [](const LogRowSource& source, std::string& text) {
       text.append(kind_text(source.record.kind));
       return true;
     }},
    {"divisions", CellType::Number,
     [](const LogRowSource& source, std::string& text) {
       // This is the last cell that the start row fills.
       append_single(source.record.divisions, text);
       return true;
     }},
    {"direction", CellType::Text,
     [](const LogRowSource& source, std::string& text) {
       if (!measured(source)) return false;
       // Exactly zero on the line means clockwise; every other value counts as counterclockwise.
       text.append(
           DIRECTION_WORDS[source.record.direction_line == 0.0F ? CLOCKWISE : COUNTERCLOCKWISE]);
       return true;
     }},
    {"speed", CellType::Number, single_cell<&RefreshRecord::speed>},
    {"changes_clockwise", CellType::Number, single_cell<&RefreshRecord::changes_to_clockwise>},
    {"changes_counterclockwise", CellType::Number,
     single_cell<&RefreshRecord::changes_to_counterclockwise>},
    {"changes_total", CellType::Number, single_cell<&RefreshRecord::changes_total>},
    {"turns_clockwise", CellType::Number, single_cell<&RefreshRecord::turns_clockwise>},
    {"turns_counterclockwise", CellType::Number,
     single_cell<&RefreshRecord::turns_counterclockwise>},
    {"max_speed_clockwise", CellType::Number, single_cell<&RefreshRecord::max_speed_clockwise>},
    {"max_speed_counterclockwise", CellType::Number,
     single_cell<&RefreshRecord::max_speed_counterclockwise>},
    {"samples_per_second", CellType::Number,
     [](const LogRowSource& source, std::string& text) {
       if (!sampled(source)) return false;
       append_fixed(source.record.sampling.samples_per_second, 0, text);
       return true;
     }},
    {"longest_gap_us", CellType::Number,
     [](const LogRowSource& source, std::string& text) {
       if (!sampled(source)) return false;
       // Seconds become microseconds, so 0.0001234 is written as 123.4.
       append_fixed(source.record.sampling.longest_gap_seconds * 1e6, 1, text);
       return true;
     }},
    {"possible_loss", CellType::Number,
     [](const LogRowSource& source, std::string& text) {
       if (!sampled(source)) return false;
       // Written as a digit because the column is declared as a number.
       text.push_back(source.record.sampling.possible_loss ? '1' : '0');
       return true;
     }},
    {"interval_seconds", CellType::Number,
     [](const LogRowSource& source, std::string& text) {
       if (!sampled(source)) return false;
       append_fixed(source.record.sampling.interval_seconds, 6, text);
       return true;
     }},
    {"precise_speed", CellType::Number,
     [](const LogRowSource& source, std::string& text) {
       if (!timed(source)) return false;
       append_fixed(source.record.sampling.precise_speed, 4, text);
       return true;
     }},
    {"possibly_lost", CellType::Number,
     [](const LogRowSource& source, std::string& text) {
       if (!sampled(source)) return false;
       append_fixed(source.record.sampling.possibly_lost, 0, text);
       return true;
     }},
    {"sensor_errors", CellType::Number,
     [](const LogRowSource& source, std::string& text) {
       if (!sampled(source)) return false;
       append_count(source.record.sampling.sensor_errors, text);
       return true;
     }},
    // The 64-bit totals beside the screen's counts, which stop at 2^24 pulses.
    {"pulses_clockwise_total", CellType::Number,
     total_cell<&SamplingFigures::pulses_total, Directions::Clockwise>},
    {"pulses_counterclockwise_total", CellType::Number,
     total_cell<&SamplingFigures::pulses_total, Directions::Counterclockwise>},
    {"turns_clockwise_total", CellType::Number,
     total_cell<&SamplingFigures::turns_total, Directions::Clockwise>},
    {"turns_counterclockwise_total", CellType::Number,
     total_cell<&SamplingFigures::turns_total, Directions::Counterclockwise>},
    {"direction_changes_total", CellType::Number,
     total_cell<&SamplingFigures::direction_changes_total, Directions::Both>},
    // The bound that holds the true mean speed of the precise speed's span.
    {"precise_speed_low", CellType::Number,
     [](const LogRowSource& source, std::string& text) {
       if (!timed(source)) return false;
       // The low end is rounded down and the high end below up, so the printed pair still encloses
       // the computed one.
       append_bound(source.record.sampling.precise_speed_low, false, text);
       return true;
     }},
    {"precise_speed_high", CellType::Number,
     [](const LogRowSource& source, std::string& text) {
       if (!timed(source)) return false;
       append_bound(source.record.sampling.precise_speed_high, true, text);
       return true;
     }},
}};

std::string header_of_columns() {
  std::string header;
  for (const LogColumn& column : COLUMNS) {
    // No comma goes before the first name; an empty text marks that position.
    if (!header.empty()) header.push_back(',');
    header.append(column.name);
  }
  return header + "\r\n";
}

}  // namespace

std::span<const LogColumn> log_columns() { return COLUMNS; }

std::string_view log_header() {
  // Built once, at the first call; the static string keeps the returned view valid afterwards.
  static const std::string header = header_of_columns();
  return header;
}

// Appends to whatever the row already holds; clearing it is left to the caller.
void append_log_row(const RefreshRecord& record, const LocalTime& time, std::string& row) {
  const LogRowSource source{record, time};
  bool first = true;
  for (const LogColumn& column : COLUMNS) {
    // The comma is written whether or not the cell turns out empty, so later cells keep their
    // position. A start row has text in its first four cells, followed by 23 commas.
    if (!first) row.push_back(',');
    first = false;
    // The result is not needed here, since an empty cell has simply added nothing.
    column.append(source, row);
  }
  row.append("\r\n");
}

}  // namespace kestuvan
