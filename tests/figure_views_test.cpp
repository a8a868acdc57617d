// The views of the one refresh record: the log's columns are the one table, the published
// reading's keys are its header, every metric names the column whose figure it carries and
// carries it, the 64-bit totals go on where the screen's counts stop, and every number a
// reading publishes is one JSON can carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "measurement/refresh_record.h"
#include "platform/export/metrics_text.h"
#include "platform/export/mqtt_text.h"
#include "platform/log/log_row.h"
#include "tests/json_query.h"

namespace kestuvan {
namespace {

using testing::jq;
using testing::jq_here;

// Feeds hand-built refresh records to the log row, the JSON reading and the metrics page, then
// reads the text back and checks that the three agree. watched() makes a full record, row_of()
// turns its log line into cells by column name, and number_of() turns cells and metric values back
// into numbers. For the metrics, the records first go through add_record() into a RunningFigures,
// so their order matters there. Steps that need jq come after the plain text checks, which still
// run where jq is absent. TIME is fixed, so no result depends on the clock.
const LocalTime TIME{2026, 12, 23, 18, 4, 5, 123, 3600};

// Begins with one empty cell, so a line gives one cell more than it has commas and empty cells
// keep their place: "a,,b\r\n" gives "a", "" and "b". Quotes have no special meaning here, so a
// cell must not contain a comma.
std::vector<std::string> cells_of(std::string_view line) {
  std::vector<std::string> cells(1);
  for (const char c : line) {
    if (c == ',') {
      cells.emplace_back();
    } else if (c != '\r' && c != '\n') {
      cells.back().push_back(c);
    }
  }
  return cells;
}

// The row's cells by column name.
std::map<std::string, std::string> row_of(const RefreshRecord& record) {
  std::string row;
  append_log_row(record, TIME, row);
  const std::vector<std::string> cells = cells_of(row);
  std::map<std::string, std::string> named;
  // Cells and columns are paired by position alone. at() throws when the row is shorter than the
  // table, so a missing cell fails the test instead of shifting unnoticed.
  for (std::size_t i = 0; i < log_columns().size(); ++i) {
    named[std::string(log_columns()[i].name)] = cells.at(i);
  }
  return named;
}

// from_chars leaves the value untouched when it finds no number, so an empty cell or a plain word
// gives NaN, which no EXPECT_NEAR accepts. It stops at the first character that does not belong to
// the number, so a line end after it does no harm.
double number_of(std::string_view text) {
  double value = std::numeric_limits<double>::quiet_NaN();
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// A periodic record with every figure given, each exact in its column's format.
RefreshRecord watched(float speed, bool marked, double possibly_lost) {
  RefreshRecord record;
  record.kind = RefreshKind::Periodic;
  record.seconds_since_start = 61.0004;
  record.divisions = 4;
  record.speed = speed;
  record.changes_to_clockwise = 2;
  record.changes_to_counterclockwise = 1;
  record.changes_total = 3;
  record.turns_clockwise = 7;
  record.max_speed_clockwise = 85.71429F;
  SamplingFigures& sampling = record.sampling;
  sampling.known = true;
  sampling.samples_per_second = 250124;
  sampling.longest_gap_seconds = 42.5e-6;
  sampling.possible_loss = marked;
  sampling.interval_seconds = 0.988655;
  sampling.precise_speed = 29.9999;
  sampling.precise_speed_known = true;
  sampling.precise_speed_low = 29.9997;
  sampling.precise_speed_high = 30.0002;
  sampling.possibly_lost = possibly_lost;
  sampling.sensor_errors = 0;
  // Each pair holds clockwise first, then counterclockwise. The figures fit together: with 4
  // divisions, 30 and 9 pulses make 7 and 2 whole turns, and the 2 + 1 direction changes equal
  // changes_total. Change them together.
  sampling.pulses_total = {30, 9};
  sampling.turns_total = {7, 2};
  sampling.direction_changes_total = {2, 1};
  return record;
}

TEST(FigureViews, TheReadingsKeysAreTheLogsHeaderInItsOrder) {
  std::string expected = "[";
  for (const std::string& name : cells_of(log_header())) {
    // A size above 1 means that a name already follows the opening bracket, so the comma goes only
    // between names.
    if (expected.size() > 1) expected += ",";
    expected += "\"" + name + "\"";
  }
  expected += "]";
  std::vector<std::string_view> names;
  for (const LogColumn& column : log_columns()) names.push_back(column.name);
  EXPECT_EQ(names.size(), cells_of(log_header()).size()) << "the header walks the table";
  if (!jq_here()) return;
  RefreshRecord start;
  start.kind = RefreshKind::Start;
  // A start record has few figures and a watched one has them all; both must give the same keys,
  // so a figure that is not known may not drop its key.
  for (const RefreshRecord& record : {start, watched(30, false, 0)}) {
    std::string json;
    append_reading_json(record, TIME, json);
    // keys_unsorted keeps the order in which the object was written, where jq's keys would sort
    // the names and hide a wrong order. The comparison is of text, so the expected list is written
    // without spaces.
    EXPECT_EQ(jq(json, "keys_unsorted"), expected) << json;
  }
}

// A family's series follow each other and share its type, unit and help; the name carries the
// unit and a counter's ends in _total; each series names a column of the log, or none where it
// is the run's own.
TEST(FigureViews, EveryMetricNamesALogColumnOrIsTheRunsOwn) {
  std::map<std::string_view, const MetricRow*> families;
  std::string_view previous;
  for (const MetricRow& row : metric_rows()) {
    // emplace keeps the first row of each name, and later rows of that name are compared with it.
    // The check against the previous name catches a family that resumes after another one, as in
    // A, B, A.
    const auto [first, fresh] = families.emplace(row.name, &row);
    if (!fresh) {
      EXPECT_EQ(previous, row.name) << "the series of " << row.name << " are apart";
      EXPECT_EQ(first->second->type, row.type) << row.name;
      EXPECT_EQ(first->second->unit, row.unit) << row.name;
      EXPECT_EQ(first->second->help, row.help) << row.name;
    }
    previous = row.name;
    // The 6 is the length of "_total". The unit stands before that ending, so a counter's name is
    // cut before its unit is looked for.
    const std::string_view base =
        row.type == MetricType::Counter ? row.name.substr(0, row.name.size() - 6) : row.name;
    EXPECT_EQ(row.type == MetricType::Counter, row.name.ends_with("_total")) << row.name;
    if (!row.unit.empty()) {
      EXPECT_TRUE(base.ends_with("_" + std::string(row.unit))) << row.name;
    }
    EXPECT_TRUE(row.name.starts_with("kestuvan_")) << row.name;
    EXPECT_FALSE(row.help.empty()) << row.name;
    if (row.column.empty()) continue;
    bool found = false;
    for (const LogColumn& column : log_columns()) found = found || column.name == row.column;
    EXPECT_TRUE(found) << row.name << " names no column of the log: " << row.column;
  }
  // The check goes both ways: a metric without a column must be in this list, and one in the list
  // must have no column. A new metric of the run's own has to be added here too.
  const std::vector<std::string_view> own = {"kestuvan_build_info", "kestuvan_log_rows_lost_total",
                                             "kestuvan_measurement_start_time_seconds",
                                             "kestuvan_refreshes_total"};
  for (const MetricRow& row : metric_rows()) {
    EXPECT_EQ(row.column.empty(), std::find(own.begin(), own.end(), row.name) != own.end())
        << row.name;
  }
}

// The value a series shows, from its own row of the table.
double series_value(const MetricRow& row, const RunningFigures& figures) {
  const MetricsContext context{"1.0", "test", 0};
  std::string text;
  row.append(MetricSource{figures, context}, text);
  // The value follows the last space of the series' text; searching from the end passes over any
  // space inside a label.
  return number_of(std::string_view(text).substr(text.rfind(' ') + 1));
}

// A column's figure in a row, as the metrics count it.
double column_value(const std::map<std::string, std::string>& row, const MetricRow& metric) {
  const std::string& cell = row.at(std::string(metric.column));
  // The log gives the direction as a word where the metric has a number, so the words are mapped
  // to 1 and -1 before the comparison.
  if (cell == "clockwise") return 1;
  if (cell == "counterclockwise") return -1;
  const double value = number_of(cell);
  // The log keeps some times in microseconds that the metrics give in seconds: a cell of 42.5 is
  // compared as 0.0000425. Other cells are taken as they are.
  return metric.column.ends_with("_us") && metric.unit == "seconds" ? value * 1e-6 : value;
}

TEST(FigureViews, EveryMetricCarriesItsColumnsFigure) {
  RefreshRecord start;
  start.kind = RefreshKind::Start;
  start.divisions = 4;
  // The last record differs from the earlier ones in many figures, so a metric meant to show the
  // latest value fails if it stays at an older one. Its 12 counterclockwise pulses at 4 divisions
  // make the 3 turns given below.
  RefreshRecord second = watched(45, false, 0);
  second.kind = RefreshKind::Change;
  second.direction_line = 1;
  second.sampling.samples_per_second = 1000;
  second.sampling.longest_gap_seconds = 0.5;
  second.sampling.precise_speed = 45.25;
  second.sampling.precise_speed_low = 45.125;
  second.sampling.precise_speed_high = 45.5;
  second.sampling.pulses_total = {30, 12};
  second.sampling.turns_total = {7, 3};
  second.sampling.direction_changes_total = {2, 2};
  const std::vector<RefreshRecord> records = {start, watched(8.571428F, true, 4),
                                              watched(30, false, 0), watched(30, true, 6), second};
  RunningFigures figures;
  std::vector<std::map<std::string, std::string>> rows;
  for (const RefreshRecord& record : records) {
    add_record(figures, record, 1000.0);
    // The start record goes into the figures but not into the rows: an empty cell reads as NaN and
    // would turn a whole sum into NaN.
    if (record.kind != RefreshKind::Start) rows.push_back(row_of(record));
  }
  // The series of one column, summed where a label splits it.
  std::map<std::string_view, double> carried;
  std::map<std::string_view, const MetricRow*> metric_of;
  for (const MetricRow& row : metric_rows()) {
    if (row.column.empty()) continue;
    carried[row.column] += series_value(row, figures);
    // The last series of a column stands for all of them below, so the series that share a column
    // must agree on unit and reading.
    metric_of[row.column] = &row;
  }
  // Keeps the loop below from passing with little or nothing to compare.
  EXPECT_GE(carried.size(), 10U);
  for (const auto& [column, value] : carried) {
    const MetricRow& metric = *metric_of[column];
    double expected = 0;
    if (metric.reading == MetricReading::Latest) {
      expected = column_value(rows.back(), metric);
    } else {
      for (const auto& row : rows) expected += column_value(row, metric);
    }
    // The tolerance is relative, for the rounding of the unit conversion and the sums. Where the
    // expected figure is 0 it is 0 too, so the metric must be exactly 0.
    EXPECT_NEAR(value, expected, 1e-9 * std::fabs(expected)) << metric.name << " and " << column;
  }
}

// 90 minutes at 30,000 turns a minute with 1,000 marks: the screen's counts stopped at 2^24
// pulses long before, the totals did not.
TEST(FigureViews, TheTotalsGoPastWhereTheScreensCountsStop) {
  float screen_pulses = 16777216.0F;
  // A float has 24 significant bits, so 2^24 + 1 has no form of its own and rounds back to 2^24.
  screen_pulses += 1.0F;
  ASSERT_EQ(screen_pulses, 16777216.0F) << "a single-precision count stops at 2^24";
  RefreshRecord record = watched(30000, false, 0);
  record.divisions = 1000;
  record.turns_clockwise = std::floor(screen_pulses / 1000.0F);
  // The second count is 2^40 + 3, or 1099511627779, beyond 32 bits as well; divided by 1000 it
  // leaves 1099511627 whole turns.
  record.sampling.pulses_total = {1'330'676'461, (std::uint64_t{1} << 40) + 3};
  record.sampling.turns_total = {whole_turns(1'330'676'461, 1000),
                                 whole_turns((std::uint64_t{1} << 40) + 3, 1000)};
  // Both counts are odd and above 2^24, so a float could hold neither. The log and the reading
  // show their sum, 33554436, in one column.
  record.sampling.direction_changes_total = {16'777'217, 16'777'219};
  EXPECT_EQ(record.sampling.turns_total[CLOCKWISE], 1'330'676U);
  EXPECT_EQ(record.sampling.turns_total[COUNTERCLOCKWISE], 1'099'511'627U);

  const auto row = row_of(record);
  EXPECT_EQ(row.at("turns_clockwise"), "16777") << "the screen's count";
  EXPECT_EQ(row.at("pulses_clockwise_total"), "1330676461");
  EXPECT_EQ(row.at("pulses_counterclockwise_total"), "1099511627779");
  EXPECT_EQ(row.at("turns_clockwise_total"), "1330676");
  EXPECT_EQ(row.at("turns_counterclockwise_total"), "1099511627");
  EXPECT_EQ(row.at("direction_changes_total"), "33554436");

  std::string json;
  append_reading_json(record, TIME, json);
  EXPECT_NE(json.find(R"("pulses_clockwise_total":1330676461,)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("direction_changes_total":33554436,)"), std::string::npos) << json;

  RefreshRecord start;
  start.kind = RefreshKind::Start;
  RunningFigures figures;
  add_record(figures, start, 0);
  add_record(figures, record, 0);
  const std::string page = metrics_exposition(figures, {"1.0", "test", 0});
  EXPECT_NE(page.find("kestuvan_pulses_total{direction=\"clockwise\"} 1330676461\n"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("kestuvan_pulses_total{direction=\"counterclockwise\"} 1099511627779\n"),
            std::string::npos)
      << page;

  // A start row has no totals, nor has a row no monitor watched.
  RefreshRecord unwatched = record;
  // Only the flag changes and the large totals stay in the record, so the empty cells must come
  // from the flag and not from zero figures.
  unwatched.sampling.known = false;
  for (const RefreshRecord& empty : {start, unwatched}) {
    const auto cells = row_of(empty);
    for (const char* column :
         {"pulses_clockwise_total", "pulses_counterclockwise_total", "turns_clockwise_total",
          "turns_counterclockwise_total", "direction_changes_total"}) {
      EXPECT_EQ(cells.at(column), "") << column;
    }
  }
}

// Part turns are dropped: 24 pulses at 2.5 divisions are 9.6 turns and count as 9, while 25 make
// exactly 10. 2^53 + 1 and the largest 64-bit count must come back unchanged, though a double can
// hold neither. Zero divisions give 0 turns.
TEST(FigureViews, WholeTurnsInSixtyFourBits) {
  const struct {
    std::uint64_t pulses;
    float divisions;
    std::uint64_t turns;
  } cases[] = {
      {0, 4, 0},
      {11, 4, 2},
      {12, 4, 3},
      {25, 2.5F, 10},
      {24, 2.5F, 9},
      {16'777'217, 1, 16'777'217},
      {(std::uint64_t{1} << 53) + 1, 1, (std::uint64_t{1} << 53) + 1},
      {std::numeric_limits<std::uint64_t>::max(), 1, std::numeric_limits<std::uint64_t>::max()},
      {12, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(whole_turns(c.pulses, c.divisions), c.turns) << c.pulses << " / " << c.divisions;
  }
}

// A number JSON has no form for is null, in every reading: Home Assistant, Telegraf and jq
// refuse "inf" and "nan" whether as words or bare.
TEST(FigureViews, EveryNumberOfAReadingIsFiniteOrNull) {
  RefreshRecord record = watched(30, true, 2);
  const float infinity = std::numeric_limits<float>::infinity();
  record.speed = infinity;
  record.max_speed_counterclockwise = -infinity;
  record.max_speed_clockwise = std::numeric_limits<float>::quiet_NaN();
  record.sampling.precise_speed = std::numeric_limits<double>::infinity();
  record.sampling.samples_per_second = std::numeric_limits<double>::quiet_NaN();
  std::string json;
  append_reading_json(record, TIME, json);
  for (const char* key : {"speed", "max_speed_clockwise", "max_speed_counterclockwise",
                          "precise_speed", "samples_per_second"}) {
    EXPECT_NE(json.find("\"" + std::string(key) + "\":null"), std::string::npos) << key << json;
  }
  // Searches the whole text, keys included, so no column name may contain "inf" or "nan" either.
  EXPECT_EQ(json.find("inf"), std::string::npos) << json;
  EXPECT_EQ(json.find("nan"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("changes_total":3,)"), std::string::npos) << "finite ones stay";
  if (!jq_here()) return;
  EXPECT_EQ(jq(json, "[.speed, .precise_speed, .changes_total, .pulses_clockwise_total]"),
            "[null,null,3,30]")
      << json;
  RefreshRecord start;
  start.kind = RefreshKind::Start;
  for (const RefreshRecord& other : {record, start, watched(30, false, 0)}) {
    // append_reading_json adds to the string it is given; without the clearing, jq would get
    // several objects in a row.
    json.clear();
    append_reading_json(other, TIME, json);
    // numbers lets only numeric values through, so the nulls and strings of a reading are not
    // tested.
    EXPECT_EQ(jq(json, "[.[] | numbers | isinfinite or isnan] | any"), "false") << json;
  }
}

}  // namespace
}  // namespace kestuvan
