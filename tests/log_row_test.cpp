/*
 * Checks the text written to the log: single numbers, local times and comma-separated rows,
 * compared with exact expected strings. The append functions add to a string the caller owns, so
 * each case starts with an empty one. A value that is not known leaves its cell empty instead of
 * dropping it, which keeps rows of every kind as wide as log_header().
 */
#include "platform/log/log_row.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace kestuvan {
namespace {

TEST(LogRow, SinglesInTheirShortestFormThatReadsBackExactly) {
  struct Case {
    float value;
    const char* text;
  };
  // Plain or exponent form, whichever is shorter: 2^24 stays 16777216 because 1.6777216e+07 is
  // longer, while 1e+20 beats 21 digits.
  const Case cases[] = {
      {0.0F, "0"},
      {30.0F, "30"},
      {2.5F, "2.5"},
      {8.571428F, "8.571428"},
      {85.71429F, "85.71429"},
      {0.1F, "0.1"},
      {16777216.0F, "16777216"},
      {1e20F, "1e+20"},
      {1e-38F, "1e-38"},
      {-45.0F, "-45"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
  };
  for (const Case& c : cases) {
    std::string text;
    append_single(c.value, text);
    EXPECT_EQ(text, c.text);
    // A text that cannot be parsed leaves this 0, so the comparison fails for every case but the
    // first.
    float back = 0.0F;
    std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_EQ(back, c.value) << text;
  }
}

TEST(LogRow, LocalTimeInIso8601WithItsOffset) {
  struct Case {
    LocalTime time;
    const char* text;
  };
  // The last field is the offset from UTC in seconds: -12600 is -(3 * 3600 + 1800), written
  // -03:30. Offset 0 is written +00:00, not Z, and a leap second's 60 is kept without carrying
  // into the next minute.
  const Case cases[] = {
      {{2026, 12, 23, 18, 4, 5, 123, 3600}, "2026-12-23T18:04:05.123+01:00"},
      {{2027, 1, 1, 0, 0, 0, 0, 0}, "2027-01-01T00:00:00.000+00:00"},
      {{2026, 6, 30, 23, 59, 60, 999, -12600}, "2026-06-30T23:59:60.999-03:30"},
      {{2026, 3, 29, 3, 0, 0, 7, 20700}, "2026-03-29T03:00:00.007+05:45"},
  };
  for (const Case& c : cases) {
    std::string text;
    append_local_time(c.time, text);
    EXPECT_EQ(text, c.text);
  }
}

TEST(LogRow, RowsOfEachKind) {
  const LocalTime time{2026, 12, 23, 18, 4, 5, 123, 3600};
  RefreshRecord start;
  start.kind = RefreshKind::Start;
  start.divisions = 12;

  RefreshRecord periodic;
  periodic.kind = RefreshKind::Periodic;
  periodic.seconds_since_start = 61.0004;
  periodic.divisions = 7;
  periodic.direction_line = 0;
  periodic.speed = 8.571428F;
  periodic.changes_to_clockwise = 1;
  periodic.changes_total = 1;
  periodic.turns_clockwise = 1;
  periodic.max_speed_clockwise = 85.71429F;

  // A copy, so the fields not set below keep the periodic values: 7 divisions, one change to
  // clockwise and the highest speed of 85.71429.
  RefreshRecord change = periodic;
  change.kind = RefreshKind::Change;
  change.seconds_since_start = 0.0125;
  change.direction_line = 1;
  change.speed = 0;
  change.changes_to_counterclockwise = 1;
  change.sampling = {.known = true,
                     .samples_per_second = 250123.6,
                     .longest_gap_seconds = 0.0000425,
                     .possible_loss = true,
                     .interval_seconds = 0.8473125,
                     .irregular = true,
                     .precise_speed = 29.99994,
                     .possibly_lost = 3010,
                     .sensor_errors = 7,
                     .pulses_total = {16'777'300, 5},
                     .direction_changes_total = {1, 2},
                     .turns_total = {2'396'757, 0},
                     .precise_speed_known = true,
                     .precise_speed_low = 29.99993125,
                     .precise_speed_high = 30.000012345};

  struct Case {
    const RefreshRecord& record;
    const char* row;
  };
  // The start row ends its values at the divisions, and the periodic row leaves the sampling cells
  // empty because its sampling was not marked known. In the change row the gap of 0.0000425
  // seconds becomes 42.5 microseconds, 250123.6 samples round to 250124, and the 3 before the
  // bound is the sum of both direction changes, 1 + 2.
  const Case cases[] = {
      {start, "2026-12-23T18:04:05.123+01:00,0.000000,start,12,,,,,,,,,,,,,,,,,,,,,,,\r\n"},
      {periodic,
       "2026-12-23T18:04:05.123+01:00,61.000400,periodic,7,clockwise,8.571428,1,0,1,1,0,85.71429,"
       "0,,,,,,,,,,,,,,\r\n"},
      {change,
       "2026-12-23T18:04:05.123+01:00,0.012500,change,7,counterclockwise,0,1,1,1,1,0,85.71429,0,"
       "250124,42.5,1,0.847313,29.9999,3010,7,16777300,5,2396757,0,3,29.9999312,30.0000124\r\n"},
  };
  for (const Case& c : cases) {
    std::string row;
    append_log_row(c.record, time, row);
    EXPECT_EQ(row, c.row);
  }
}

// The bound's ends with nine significant digits, the low one rounded down and the high one up:
// printing never narrows the bound.
TEST(LogRow, TheBoundsEndsRoundedOutward) {
  // The low end 29.99993125 is cut to 29.9999312 and the high end 30.000012345 goes up to
  // 30.0000124; an exact 30 moves neither way. Digits before the point are all kept, even beyond
  // nine: 123456789012.6 becomes 123456789013.
  const struct {
    double low, high;
    const char* cells;
  } cases[] = {
      {29.99993125, 30.000012345, "29.9999312,30.0000124"},
      {30.0, 30.0, "30.0000000,30.0000000"},
      {2.9999999999, 3.0000000001, "2.99999999,3.00000001"},
      {0.0, 0.001234567891, "0,0.00123456790"},
      {29999.99999, 30000.000001, "29999.9999,30000.0001"},
      {123456789012.4, 123456789012.6, "123456789012,123456789013"},
      {0.0, std::numeric_limits<double>::infinity(), "0,inf"},
  };
  const LocalTime time{};
  for (const auto& c : cases) {
    RefreshRecord record;
    record.sampling.known = true;
    record.sampling.precise_speed_known = true;
    record.sampling.precise_speed_low = c.low;
    record.sampling.precise_speed_high = c.high;
    std::string row;
    append_log_row(record, time, row);
    // The bound fills the last two cells. The leading comma makes the match start at a cell's
    // edge, so extra digits in front cannot slip through.
    EXPECT_TRUE(row.ends_with(std::string(",") + c.cells + "\r\n")) << row;
  }
  RefreshRecord untimed;
  untimed.sampling.known = true;
  std::string row;
  append_log_row(untimed, time, row);
  EXPECT_TRUE(row.ends_with(",,\r\n")) << "no precise speed, no bound: " << row;
}

TEST(LogRow, EveryRowHasAsManyCellsAsTheHeader) {
  const auto cells = [](std::string_view line) {
    // Counts commas, one fewer than the cells; that is enough for comparing two lines, as long as
    // no cell holds a comma itself.
    return std::count(line.begin(), line.end(), ',');
  };
  for (const RefreshKind kind : {RefreshKind::Start, RefreshKind::Periodic, RefreshKind::Change}) {
    RefreshRecord record;
    record.kind = kind;
    std::string row;
    append_log_row(record, LocalTime{}, row);
    EXPECT_EQ(cells(row), cells(log_header()));
    EXPECT_TRUE(row.ends_with("\r\n"));
  }
  EXPECT_TRUE(log_header().ends_with("\r\n"));
}

}  // namespace
}  // namespace kestuvan
