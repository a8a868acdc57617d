#pragma once
// One row of the refresh log as CSV text (RFC 4180: comma separated, CRLF ended), formatted from
// values only. Every single-precision value is written in its shortest form that reads back to
// the same single, so a reader gets exactly the number the screen showed.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "measurement/refresh_record.h"

namespace kestuvan {

// A wall-clock time as the local clock shows it.
struct LocalTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int utc_offset_seconds = 0;  // east of UTC positive
};

// What a cell is formatted from: one refresh and the wall-clock time it was made at.
struct LogRowSource {
  const RefreshRecord& record;
  const LocalTime& time;
};

// The words of the direction cell, by direction (CLOCKWISE, COUNTERCLOCKWISE).
inline constexpr std::array<std::string_view, 2> DIRECTION_WORDS{"clockwise", "counterclockwise"};

// Whether a cell's text is a number (written bare in JSON) or a word.
enum class CellType : std::uint8_t { Number, Text };

// One column of the log: its name in the header and how its cell is written. A start row leaves
// the measurement's cells empty, and the sampling cells stay empty while no monitor knows them.
struct LogColumn {
  std::string_view name;
  CellType type;
  // Appends the cell's text; false, with nothing appended, for an empty cell.
  bool (*append)(const LogRowSource& source, std::string& text);
};

// The columns in their order: the CSV row, its header and the published readings all come from
// this one list, so a new column is one entry in log_row.cpp.
std::span<const LogColumn> log_columns();

// The header row with its CRLF.
std::string_view log_header();

// Appends the row of `record`, made at `time`, with its CRLF.
void append_log_row(const RefreshRecord& record, const LocalTime& time, std::string& row);

// "2026-12-23T18:04:05.123+01:00"
void append_local_time(const LocalTime& time, std::string& text);

// The shortest text that reads back as exactly `value`: "30", "2.5", "1e+20".
void append_single(float value, std::string& text);

}  // namespace kestuvan
