#pragma once
// One row of the refresh log as CSV text (RFC 4180: comma separated, CRLF ended), formatted from
// values only. Every single-precision value is written in its shortest form that reads back to
// the same single, so a reader gets exactly the number the screen showed.

#include <cstdint>
#include <string>
#include <string_view>

#include "console/devices.h"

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

inline constexpr std::string_view LOG_HEADER =
    "time,seconds,kind,divisions,direction,speed,changes_clockwise,changes_counterclockwise,"
    "changes_total,turns_clockwise,turns_counterclockwise,max_speed_clockwise,"
    "max_speed_counterclockwise,samples_per_second,longest_gap_us,possible_loss,interval_seconds,"
    "precise_speed,possibly_lost,sensor_errors\r\n";

// Appends the row of `record`, made at `time`, with its CRLF; a start row leaves the
// measurement's cells empty, and the sampling cells stay empty while no monitor knows them.
void append_log_row(const RefreshRecord& record, const LocalTime& time, std::string& row);

// "2026-12-23T18:04:05.123+01:00"
void append_local_time(const LocalTime& time, std::string& text);

// The shortest text that reads back as exactly `value`: "30", "2.5", "1e+20".
void append_single(float value, std::string& text);

}  // namespace kestuvan
