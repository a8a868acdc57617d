#include "platform/export/metrics_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "platform/export/figures_board.h"

namespace kestuvan {
namespace {

RefreshRecord periodic(float speed, bool marked, double possibly_lost) {
  RefreshRecord record;
  record.kind = RefreshKind::Periodic;
  record.speed = speed;
  record.sampling.known = true;
  record.sampling.precise_speed_known = true;
  record.sampling.samples_per_second = 1e6;
  record.sampling.longest_gap_seconds = 2e-5;
  record.sampling.possible_loss = marked;
  record.sampling.possibly_lost = possibly_lost;
  record.sampling.pulses_total = {7, 3};
  record.sampling.direction_changes_total = {2, 1};
  return record;
}

TEST(RunningFigures, RefreshesAddUpAndAStartBeginsTheMeasurementsAgain) {
  RunningFigures figures;
  RefreshRecord start;
  start.kind = RefreshKind::Start;
  add_record(figures, start, 1000.0);
  add_record(figures, periodic(30, true, 1.5), 1001.0);
  RefreshRecord reversed = periodic(45, false, 0.5);
  reversed.direction_line = 1;
  reversed.sampling.irregular = true;
  reversed.sampling.longest_gap_seconds = 3e-3;
  reversed.sampling.sensor_errors = 2;
  reversed.sampling.error_number = 5;
  add_record(figures, reversed, 1002.0);
  EXPECT_TRUE(figures.started);
  EXPECT_EQ(figures.start_wall_seconds, 1000.0);
  EXPECT_EQ(figures.measurement.refreshes, 2U);
  EXPECT_EQ(figures.measurement.marked_intervals, 1U);
  EXPECT_EQ(figures.measurement.possibly_lost, 2.0);
  EXPECT_EQ(figures.measurement.irregular_intervals, 1U);
  EXPECT_EQ(figures.measurement.longest_gap_seconds, 3e-3);
  EXPECT_EQ(figures.measurement.failed_reads, 2U);
  EXPECT_EQ(figures.measurement.error_number, 5);
  EXPECT_EQ(figures.latest.speed, 45.0F);
  EXPECT_EQ(figures.latest.direction_line, 1.0F);

  add_record(figures, periodic(30, false, 0), 1003.0);
  EXPECT_EQ(figures.measurement.error_number, 5) << "the latest failure's, until another";
  add_record(figures, start, 2000.0);  // r
  EXPECT_EQ(figures.start_wall_seconds, 2000.0);
  EXPECT_EQ(figures.latest.kind, RefreshKind::Start);
  EXPECT_EQ(figures.measurement.refreshes, 0U);
  EXPECT_EQ(figures.measurement.marked_intervals, 0U);
  EXPECT_EQ(figures.measurement.possibly_lost, 0.0);
  EXPECT_EQ(figures.run.refreshes, 3U) << "the run's sums go on";
  EXPECT_EQ(figures.run.marked_intervals, 1U);
  EXPECT_EQ(figures.run.possibly_lost, 2.0);
  EXPECT_EQ(figures.run.irregular_intervals, 1U);
  EXPECT_EQ(figures.run.longest_gap_seconds, 3e-3);
  EXPECT_EQ(figures.run.failed_reads, 2U);
  reversed.sampling.sensor_lost = true;
  add_record(figures, reversed, 2001.0);
  EXPECT_TRUE(figures.run.sensor_lost);
  add_record(figures, periodic(30, false, 0), 2002.0);
  EXPECT_TRUE(figures.run.sensor_lost) << "a lost sensor stays lost for the run";
}

// Each sample line's family, as "name" without labels.
std::string family_of(const std::string& line) { return line.substr(0, line.find_first_of("{ ")); }

TEST(MetricsText, EveryFamilyHasHelpAndTypeBeforeItsSamples) {
  RunningFigures figures;
  RefreshRecord start;
  start.kind = RefreshKind::Start;
  add_record(figures, start, 1000.0);
  add_record(figures, periodic(30, true, 1.5), 1001.0);
  const std::string text = metrics_exposition(figures, {"1.0", "GPIO \"chip\"\\0", 3});

  std::set<std::string> helped;
  std::set<std::string> typed;
  std::set<std::string> sampled;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("# HELP ")) {
      helped.insert(family_of(line.substr(7)));
    } else if (line.starts_with("# TYPE ")) {
      const std::string rest = line.substr(7);
      typed.insert(family_of(rest));
      const std::string type = rest.substr(rest.find(' ') + 1);
      EXPECT_EQ(type == "counter",
                rest.starts_with(family_of(rest)) && family_of(rest).ends_with("_total"))
          << line;
    } else {
      const std::string family = family_of(line);
      EXPECT_TRUE(helped.contains(family) && typed.contains(family)) << line;
      sampled.insert(family);
    }
  }
  const std::set<std::string> expected{
      "kestuvan_build_info",
      "kestuvan_log_rows_lost_total",
      "kestuvan_measurement_start_time_seconds",
      "kestuvan_speed_rpm",
      "kestuvan_precise_speed_rpm",
      "kestuvan_precise_speed_low_rpm",
      "kestuvan_precise_speed_high_rpm",
      "kestuvan_direction",
      "kestuvan_pulses_total",
      "kestuvan_direction_changes_total",
      "kestuvan_refreshes_total",
      "kestuvan_possibly_lost_changes_total",
      "kestuvan_marked_intervals_total",
      "kestuvan_samples_per_second",
      "kestuvan_longest_gap_seconds",
  };
  EXPECT_EQ(sampled, expected);
  EXPECT_NE(text.find("kestuvan_build_info{version=\"1.0\",sensor=\"GPIO \\\"chip\\\"\\\\0\"} 1\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("kestuvan_pulses_total{direction=\"counterclockwise\"} 3\n"),
            std::string::npos);
  EXPECT_NE(text.find("kestuvan_log_rows_lost_total 3\n"), std::string::npos);
  EXPECT_NE(text.find("kestuvan_marked_intervals_total 1\n"), std::string::npos);
  EXPECT_NE(text.find("kestuvan_longest_gap_seconds 2e-05\n"), std::string::npos);
}

TEST(MetricsText, BeforeTheMeasurementOnlyWhatIsKnown) {
  RunningFigures figures;
  std::string text = metrics_exposition(figures, {"1.0", "simulated", 0});
  EXPECT_EQ(text.find("kestuvan_speed_rpm"), std::string::npos);
  EXPECT_NE(text.find("kestuvan_build_info"), std::string::npos);
  EXPECT_NE(text.find("kestuvan_log_rows_lost_total"), std::string::npos);
  RefreshRecord start;
  start.kind = RefreshKind::Start;
  add_record(figures, start, 1000.0);
  RefreshRecord unwatched = periodic(30, false, 0);
  unwatched.sampling.known = false;
  add_record(figures, unwatched, 1001.0);
  text = metrics_exposition(figures, {"1.0", "simulated", 0});
  EXPECT_NE(text.find("kestuvan_speed_rpm 30\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("kestuvan_samples_per_second"), std::string::npos)
      << "no sampling figures where no monitor knows them";
  EXPECT_EQ(text.find("kestuvan_longest_gap_seconds"), std::string::npos);
  RefreshRecord untimed = periodic(30, false, 0);
  untimed.sampling.precise_speed_known = false;
  add_record(figures, untimed, 1002.0);
  text = metrics_exposition(figures, {"1.0", "scripted", 0});
  EXPECT_NE(text.find("kestuvan_samples_per_second"), std::string::npos) << text;
  EXPECT_EQ(text.find("kestuvan_precise_speed"), std::string::npos)
      << "no precise speed and no bound for a source without a time of its own";
}

// Written by one thread while another reads without pause: every copy read is one that was
// written whole. The writer pauses between writes as the refresh does (far longer there); one
// that never paused could keep the reader retrying for ever.
TEST(FiguresBoard, AReaderNeverSeesHalfAWrite) {
  FiguresBoard board("KESTUVAN - test");
  std::atomic<bool> done{false};
  std::thread writer([&] {
    RefreshRecord start;
    start.kind = RefreshKind::Start;
    board.record_at(start, 0);
    RefreshRecord record = periodic(0, true, 0);
    for (std::uint64_t i = 1; !done.load(); ++i) {
      record.speed = static_cast<float>(i);
      record.sampling.pulses_total = {i, i};
      record.sampling.direction_changes_total = {i, i};
      board.record_at(record, static_cast<std::int64_t>(i));
      std::this_thread::sleep_for(std::chrono::microseconds(10));
    }
  });
  std::set<std::uint64_t> seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (seen.size() < 1000 && std::chrono::steady_clock::now() < deadline) {
    const RunningFigures copy = board.figures();
    const std::uint64_t i = copy.measurement.refreshes;
    ASSERT_EQ(copy.measurement.marked_intervals, i);
    ASSERT_EQ(copy.latest.sampling.pulses_total[0], i);
    ASSERT_EQ(copy.latest.sampling.pulses_total[1], i);
    ASSERT_EQ(copy.latest.sampling.direction_changes_total[1], i);
    ASSERT_EQ(copy.latest.speed, static_cast<float>(i));
    seen.insert(i);
  }
  done = true;
  writer.join();
  EXPECT_GE(seen.size(), 1000U) << "copies of a thousand writes";
}

}  // namespace
}  // namespace kestuvan
