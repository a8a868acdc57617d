// kestuvan-plot on logs written by the program's own row formatter: the picture is read back
// (its size and colours through libpng, the SVG's text for the title and the time labels), the
// two-day and one-week logs are made here at one row per second, and every refusal is one line.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/log/log_row.h"
#include "tests/launcher.h"

namespace kestuvan {
namespace {

// The tests look for these colours by exact value, so a pixel counts where the line covers it
// fully, not where smoothing blends it with its surroundings. They have to agree with what the
// script draws; the change mark appears a second time as decimal text, 0x20 being the 32 in the
// SVG pattern of the README test.
constexpr std::uint32_t CLOCKWISE_COLOUR = 0x1F5FBF;
constexpr std::uint32_t COUNTERCLOCKWISE_COLOUR = 0xD0401B;
constexpr std::uint32_t CHANGE_MARK_COLOUR = 0x202020;
constexpr std::int64_t DAY = 86400;
// 2026-12-23T08:00:00 as wall-clock seconds since 1970-01-01T00:00:00.
constexpr std::int64_t LOG_START = 20810 * DAY + 8 * 3600;

struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint32_t> pixels;  // 0xRRGGBB, row by row

  // Neither coordinate is checked: x must be below width and y below height, or the index lands in
  // another row or past the end of pixels.
  std::uint32_t at(std::uint32_t x, std::uint32_t y) const { return pixels[y * width + x]; }
};

// Converts whatever the PNG holds to 8-bit RGB and packs each pixel into one number, so that bytes
// 1F 5F BF become 0x1F5FBF. Pixels are appended, not replaced, so the caller has to pass a fresh
// Picture; after a false return its contents are of no use.
bool read_png(const std::string& path, Picture& picture) {
  png_image image{};
  // libpng refuses the read unless the version is filled in beforehand.
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return false;
  // The format has to be set between the two calls: begin fills in the file's own format, and
  // PNG_IMAGE_SIZE computes the buffer from whatever format is set here, three bytes a pixel.
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> bytes(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr) == 0) return false;
  picture.width = image.width;
  picture.height = image.height;
  for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
    picture.pixels.push_back(
        static_cast<std::uint32_t>(bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2]));
  }
  return true;
}

// A file that cannot be opened reads as an empty string, so the caller's check on the content is
// what fails.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The rows of the picture in which `colour` runs along at least `length` pixels: a flat line
// is one or two such rows, a speed that jumps between two values is many.
int rows_with_a_run_of(const Picture& picture, std::uint32_t colour, std::uint32_t length) {
  int rows = 0;
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    std::uint32_t count = 0;
    // Matching pixels are counted across the whole row and need not touch. That suits a zigzag as
    // well as a flat line: a row between its two levels is crossed once by each of its many
    // strokes, and the crossings add up.
    for (std::uint32_t x = 0; x < picture.width; ++x) count += picture.at(x, y) == colour ? 1 : 0;
    rows += count >= length ? 1 : 0;
  }
  return rows;
}

// Splits a count of wall-clock seconds into calendar fields without any time zone conversion.
// LOG_START + 61 is day 20810 with 28861 seconds left: 28861 / 3600 gives 8, 28861 / 60 % 60 gives
// 1 and 28861 % 60 gives 1, so 2026-12-23 08:01:01. The division and remainder assume a count that
// is not negative.
LocalTime local_time_at(std::int64_t seconds) {
  using namespace std::chrono;
  const sys_days day{days{seconds / DAY}};
  const year_month_day date{day};
  const auto in_day = static_cast<int>(seconds % DAY);
  return LocalTime{static_cast<int>(date.year()),
                   static_cast<int>(static_cast<unsigned>(date.month())),
                   static_cast<int>(static_cast<unsigned>(date.day())),
                   in_day / 3600,
                   in_day / 60 % 60,
                   in_day % 60,
                   0,
                   3600};
}

struct PlotRun {
  // Stays at -1 for a script ended by a signal, which matches none of the statuses the tests
  // expect.
  int status = -1;
  std::string errors;  // standard error
};

// One label of the time axis as the SVG places it.
struct AxisLabel {
  double x = 0;
  double y = 0;
  std::string text;
};

// gnuplot's SVG writes each tick label as a group translated to its place.
std::vector<AxisLabel> time_labels(const std::string& svg) {
  // The third group takes a digit followed by at least one more digit, colon or hyphen, so labels
  // of the speed axis such as 10 match here too.
  static const std::regex LABEL(
      R"re(<g transform="translate\(([0-9.]+),([0-9.]+)\)"[^>]*>\s*<text><tspan[^>]*>([0-9][0-9:-]+)</tspan>)re");
  std::vector<AxisLabel> labels;
  for (auto match = std::sregex_iterator(svg.begin(), svg.end(), LABEL);
       match != std::sregex_iterator(); ++match) {
    const std::string text = (*match)[3];
    // Drops plain numbers, which belong to the speed axis: 08:00 and 2026-12-24 pass, 40 does not.
    if (text.find(':') == std::string::npos && text.find('-') == std::string::npos) continue;
    labels.push_back({std::stod((*match)[1]), std::stod((*match)[2]), text});
  }
  return labels;
}

// Labels on one line of the axis overlap when their centres are closer than the wider one's
// width at about 5.5 pixels a character of the 9-point font.
void expect_no_overlap(const std::vector<AxisLabel>& labels) {
  // A date with a time beneath it comes as two labels at different heights, and those may share an
  // x. Grouping by y keeps them from being compared. Equal coordinates parse to the same double,
  // so an exact key is enough.
  std::map<double, std::vector<AxisLabel>> lines;
  for (const AxisLabel& label : labels) lines[label.y].push_back(label);
  for (auto& [y, line] : lines) {
    // Neighbours are compared pairwise below, which finds overlaps only when the line runs from
    // left to right.
    std::sort(line.begin(), line.end(),
              [](const AxisLabel& a, const AxisLabel& b) { return a.x < b.x; });
    for (std::size_t i = 1; i < line.size(); ++i) {
      // The wider of the two texts sets the distance: two dates of 10 characters must be more than
      // 55 pixels apart, two times of 5 characters more than 27.5.
      const double width =
          5.5 * static_cast<double>(std::max(line[i].text.size(), line[i - 1].text.size()));
      EXPECT_GT(line[i].x - line[i - 1].x, width)
          << "\"" << line[i - 1].text << "\" and \"" << line[i].text << "\" overlap";
    }
  }
}

// Tests the shape of the whole text, not whether the day exists; a date followed by a time is
// refused.
bool is_date(const std::string& text) {
  static const std::regex DATE(R"(20[0-9][0-9]-[01][0-9]-[0-3][0-9])");
  return std::regex_match(text, DATE);
}

// Seconds are optional, so 08:00 and 08:00:30 both pass. As with dates, the whole text has to
// match.
bool is_time_of_day(const std::string& text) {
  static const std::regex TIME(R"([0-2][0-9]:[0-5][0-9](:[0-5][0-9])?)");
  return std::regex_match(text, TIME);
}

// Gives each test an empty directory of its own and the means to write logs and run the script on
// them. Tests of one process run one after another and reuse the same path, which TearDown empties
// in between.
class KestuvanPlot : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp, and the test body is then not run. TearDown still is, with an
    // empty path for which remove_all finds nothing to delete.
    if (std::system("command -v gnuplot >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "gnuplot is not installed (tools/deps.sh test installs gnuplot-nox)";
    }
    // The process id keeps test processes that run side by side out of each other's files.
    directory =
        std::filesystem::temp_directory_path() / ("kestuvan-plot-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
  }
  void TearDown() override { std::filesystem::remove_all(directory); }

  // `as`: a command that runs the script, e.g. as another user; empty for none.
  static PlotRun run_plot(const std::vector<std::string>& arguments,
                          const std::vector<std::string>& as = {}) {
    Launch launch;
    launch.command = as;
    launch.command.emplace_back(KESTUVAN_PLOT);
    launch.command.insert(launch.command.end(), arguments.begin(), arguments.end());
    launch.errors = Stream::pipe();
    const Finished run = run_to_end(std::move(launch));
    // A script killed by a signal has no exit code of its own to report, so it is given -1 and
    // cannot pass for a success or a refusal.
    return {run.ending.signal == 0 ? run.ending.code : -1, run.errors};
  }

  // Rows from the program's formatter, one a second from 2026-12-23T08:00:00.
  std::string write_log(const std::vector<RefreshRecord>& records,
                        const std::string& name = "run.csv") {
    std::string path = (directory / name).string();
    std::ofstream file(path, std::ios::binary);
    file << log_header();
    std::string row;
    std::int64_t second = LOG_START;
    for (const RefreshRecord& record : records) {
      // append_log_row adds to the string, so without the clear each write would repeat all rows
      // before it.
      row.clear();
      append_log_row(record, local_time_at(second++), row);
      file << row;
    }
    return path;
  }

  // A run of `seconds` refreshes after its start row, the speed from `speed_at`, the direction
  // reversed every `reverse_every` seconds, each reversal a change row.
  std::string write_run(std::int64_t seconds, const std::function<float(std::int64_t)>& speed_at,
                        std::int64_t reverse_every, const std::string& name) {
    std::string path = (directory / name).string();
    std::ofstream file(path, std::ios::binary);
    file << log_header();
    std::string row;
    RefreshRecord record;
    record.kind = RefreshKind::Start;
    record.divisions = 12;
    append_log_row(record, local_time_at(LOG_START), row);
    for (std::int64_t second = 1; second <= seconds; ++second) {
      record.kind = second % reverse_every == 0 ? RefreshKind::Change : RefreshKind::Periodic;
      // The direction flips between 0 and 1 before the maximum is chosen below, so the speed of a
      // change row already counts for the new direction.
      if (record.kind == RefreshKind::Change) record.direction_line = 1 - record.direction_line;
      record.seconds_since_start = static_cast<double>(second);
      record.speed = speed_at(second);
      // A reference to the maximum of the present direction: raising it leaves the other
      // direction's maximum as it was.
      float& maximum = record.direction_line == 0 ? record.max_speed_clockwise
                                                  : record.max_speed_counterclockwise;
      maximum = std::max(maximum, record.speed);
      append_log_row(record, local_time_at(LOG_START + second), row);
      // Rows gather in memory and go out once they exceed 1 MiB, which keeps a week's 604,801 rows
      // from costing a write each or being held all at once. The remainder is written after the
      // loop.
      if (row.size() > (1U << 20U)) {
        file << row;
        row.clear();
      }
    }
    file << row;
    return path;
  }

  std::filesystem::path directory;
};

// Direction 0 is clockwise and 1 counterclockwise. The maxima are fixed at 30 and 45, not derived
// from speed, and the counterclockwise one stays 0 while the direction is 0. A test that needs
// other values overwrites them.
RefreshRecord refresh(RefreshKind kind, float direction, float speed) {
  RefreshRecord record;
  record.kind = kind;
  record.divisions = 12;
  record.direction_line = direction;
  record.speed = speed;
  record.max_speed_clockwise = 30;
  record.max_speed_counterclockwise = direction == 1.0F ? 45 : 0;
  return record;
}

RefreshRecord start_row() {
  RefreshRecord start;
  start.kind = RefreshKind::Start;
  start.divisions = 12;
  return start;
}

// One pulse more or less at 12 divisions: the raw speed jumps by 5 between neighbours.
float one_pulse_steps(std::int64_t second) {
  const double slow = 30.0 + 10.0 * std::sin(static_cast<double>(second) / 7200.0);
  return static_cast<float>(5.0 * std::floor(slow / 5.0) + (second % 2 == 0 ? 5.0 : 0.0));
}

TEST_F(KestuvanPlot, DrawsBothDirectionsInTheirColoursAndMarksTheChange) {
  std::vector<RefreshRecord> records{start_row()};
  for (int i = 0; i < 8; ++i) records.push_back(refresh(RefreshKind::Periodic, 0, 30));
  records.push_back(refresh(RefreshKind::Change, 1, 0));
  // With the start row and the change this makes 18 rows, so the whole log spans 17 seconds.
  for (int i = 0; i < 8; ++i) records.push_back(refresh(RefreshKind::Periodic, 1, 45));
  const std::string out = (directory / "run.png").string();
  const PlotRun run = run_plot({write_log(records), out});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.errors, "");

  Picture picture;
  ASSERT_TRUE(read_png(out, picture));
  EXPECT_EQ(picture.width, 1000U);
  EXPECT_EQ(picture.height, 500U);
  const std::set<std::uint32_t> colours(picture.pixels.begin(), picture.pixels.end());
  // A blank page has one or a few colours; smoothed text and lines bring in many shades.
  EXPECT_GT(colours.size(), 10U) << "a blank picture";
  EXPECT_TRUE(colours.contains(CLOCKWISE_COLOUR));
  EXPECT_TRUE(colours.contains(COUNTERCLOCKWISE_COLOUR));
  // The mark of the change stands along the top, clear of the speed at 0 and of the x axis.
  bool mark_in_the_top_half = false;
  // With a height of 500 the search covers rows 60 to 249, leaving out the strip at the very top.
  for (std::uint32_t y = 60; y < picture.height / 2; ++y) {
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      mark_in_the_top_half = mark_in_the_top_half || picture.at(x, y) == CHANGE_MARK_COLOUR;
    }
  }
  EXPECT_TRUE(mark_in_the_top_half);
}

TEST_F(KestuvanPlot, ALogOfOneRowIsDrawnWithoutAWarning) {
  const std::string out = (directory / "one.png").string();
  const PlotRun run =
      run_plot({write_log({start_row(), refresh(RefreshKind::Periodic, 0, 30)}), out});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  Picture picture;
  ASSERT_TRUE(read_png(out, picture));
  const std::set<std::uint32_t> colours(picture.pixels.begin(), picture.pixels.end());
  EXPECT_TRUE(colours.contains(CLOCKWISE_COLOUR)) << "the one reading is not seen";
}

TEST_F(KestuvanPlot, ALogWithoutARefreshIsOneLineAndNoPicture) {
  struct Case {
    const char* what;
    std::string content;
    const char* said;
  };
  // One start row as text, used twice in the first case: a log of two runs that both ended before
  // their first refresh.
  const std::string start = [] {
    std::string row;
    append_log_row(start_row(), LocalTime{2026, 12, 23, 10, 0, 0, 0, 3600}, row);
    return row;
  }();
  const std::vector<Case> cases{
      {"only start rows", std::string(log_header()) + start + start, "holds no refresh to draw"},
      {"only the header", std::string(log_header()), "holds no refresh to draw"},
      {"an empty file", "", "holds no refresh to draw"},
      {"another CSV file", "a,b\r\n1,2\r\n", "is not a kestuvan log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path log = directory / "log.csv";
    // The temporary stream truncates the previous case's content and is closed at the end of this
    // statement, before the script opens the file.
    std::ofstream(log, std::ios::binary) << c.content;
    const std::string out = (directory / "log.png").string();
    const PlotRun run = run_plot({log.string(), out});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find(c.said), std::string::npos) << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    // No case may create this file, so a picture left behind by one would fail this case and the
    // later ones too.
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST_F(KestuvanPlot, AnOutputThatCannotBeWrittenIsNamedInOneLineWithTheCause) {
  const std::string log = write_log({start_row(), refresh(RefreshKind::Periodic, 0, 30)});
  // The directory carries a .png name so that the extension is accepted. With an unknown extension
  // the script would refuse the command line with status 2 and not reach the attempt to write.
  std::filesystem::create_directories(directory / "a directory.png");
  const struct {
    std::filesystem::path out;
    const char* cause;
  } cases[] = {
      {directory / "no such directory" / "run.png", "No such file or directory"},
      {directory / "a directory.png", "is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    const PlotRun run = run_plot({log, c.out.string()});
    EXPECT_EQ(run.status, 1);
    // Comparing the whole text also rules out a second line, such as a message from gnuplot or a
    // shell.
    EXPECT_EQ(run.errors, "kestuvan-plot: cannot write " + c.out.string() + ": " + c.cause + "\n");
  }
}

TEST_F(KestuvanPlot, ALogThatCannotBeReadIsNamedInOneLineWithTheCause) {
  std::filesystem::create_directories(directory / "a directory.csv");
  const struct {
    std::filesystem::path log;
    const char* cause;
  } cases[] = {
      {directory / "missing.csv", "No such file or directory"},
      {directory / "no such directory" / "run.csv", "No such file or directory"},
      {directory / "a directory.csv", "is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    const PlotRun run = run_plot({c.log.string(), (directory / "out.png").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "kestuvan-plot: cannot read " + c.log.string() + ": " + c.cause + "\n");
    // A log that cannot be read must not leave an empty or partial picture.
    EXPECT_FALSE(std::filesystem::exists(directory / "out.png"));
  }
}

// Root reads any file, so there the log is tried as the user nobody.
TEST_F(KestuvanPlot, AnUnreadableLogSaysPermissionDenied) {
  const std::string log = write_log({start_row(), refresh(RefreshKind::Periodic, 0, 30)});
  // The file can still be removed in TearDown, since deleting needs rights on the directory and
  // not on the file.
  std::filesystem::permissions(log, std::filesystem::perms::none);
  const std::string out = (directory / "out.png").string();
  // Stays empty for an ordinary user, and run_plot then starts the script directly.
  std::vector<std::string> as;
  if (::geteuid() == 0) {
    const char* const setpriv = "/usr/bin/setpriv";
    if (!std::filesystem::exists(setpriv)) {
      GTEST_SKIP() << "run as root, and no setpriv to read the log as another user";
    }
    as = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
    // Nobody must reach the log and the output's place.
    std::filesystem::permissions(directory, std::filesystem::perms::all);
  }
  const PlotRun run = run_plot({log, out}, as);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors, "kestuvan-plot: cannot read " + log + ": Permission denied\n");
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(KestuvanPlot, TheFormatFollowsTheOutputsExtensionAndTheSizeTheOption) {
  const std::string log = write_log(
      {start_row(), refresh(RefreshKind::Periodic, 0, 30), refresh(RefreshKind::Periodic, 0, 35)});
  struct Case {
    const char* name;
    const char* begins;
  };
  // The first bytes identify the format, so a PNG merely named run.pdf would fail. The escape \x89
  // ends before the P, which is no hexadecimal digit.
  for (const Case& c :
       {Case{"run.png", "\x89PNG"}, Case{"run.svg", "<?xml"}, Case{"run.pdf", "%PDF"}}) {
    SCOPED_TRACE(c.name);
    const PlotRun run = run_plot({"--size", "640x360", log, (directory / c.name).string()});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_TRUE(read_text(directory / c.name).starts_with(c.begins));
  }
  Picture picture;
  // Reads the file the loop left behind, as does the SVG check below: --size has to hold both for
  // pixels and for the SVG's own dimensions.
  ASSERT_TRUE(read_png((directory / "run.png").string(), picture));
  EXPECT_EQ(picture.width, 640U);
  EXPECT_EQ(picture.height, 360U);
  EXPECT_NE(read_text(directory / "run.svg").find(R"(width="640" height="360")"),
            std::string::npos);
}

TEST_F(KestuvanPlot, AMisusedCommandLineIsOneLineAndTheUsage) {
  const std::string log = write_log({start_row(), refresh(RefreshKind::Periodic, 0, 30)});
  // Status 2 sets a misused command line apart from the status 1 of files that cannot be read,
  // written or drawn. An unknown output extension belongs here, as it shows from the arguments
  // alone.
  const std::vector<std::vector<std::string>> cases{
      {"--colour", log},
      {"--size", "big", log},
      {"--size", "100x5", log},
      {"--average", "-3", log},
      {"--from", "yesterday", log},
      {log, (directory / "run.jpg").string()},
      {},
  };
  for (const std::vector<std::string>& arguments : cases) {
    // The last case is an empty list, on which front() would be undefined.
    SCOPED_TRACE(arguments.empty() ? "no argument" : arguments.front());
    const PlotRun run = run_plot(arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 2) << run.errors;
  }
}

// Without the precise speed or an average the one-pulse steps are the line; with either, the
// line is flat and the steps are the lighter readings beneath it.
TEST_F(KestuvanPlot, ThePreciseSpeedOrTheAverageIsTheLineAboveTheReadings) {
  std::ostringstream precise_log;
  precise_log << log_header();
  std::string row;
  for (int second = 0; second <= 600; ++second) {
    RefreshRecord record = second == 0 ? start_row() : refresh(RefreshKind::Periodic, 0, 0);
    // The raw speed alternates between 30 and 40 while the precise speed stays at 35, halfway. The
    // script can draw a flat line from this log only by choosing the precise column.
    record.speed = second % 2 == 0 ? 30 : 40;
    record.max_speed_clockwise = 0;
    record.sampling.known = second != 0;
    record.sampling.precise_speed_known = true;
    record.sampling.precise_speed = 35;
    row.clear();
    append_log_row(record, local_time_at(LOG_START + second), row);
    precise_log << row;
  }
  const std::filesystem::path with_precise = directory / "precise.csv";
  std::ofstream(with_precise, std::ios::binary) << precise_log.str();
  // The interval of 100000 lies beyond the 600 seconds, so there is no change row and everything
  // stays in the clockwise colour.
  const std::string raw_only = write_run(
      600, [](std::int64_t second) { return second % 2 == 0 ? 30.0F : 40.0F; }, 100000, "raw.csv");

  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    bool flat;
  };
  const std::string out = (directory / "line.png").string();
  // All three cases hold the same alternating readings. An average over 60 takes in as many 30s as
  // 40s and comes out near 35, so it too must be flat.
  const std::vector<Case> cases{
      {"the readings alone", {raw_only, out}, false},
      {"the precise speed", {with_precise.string(), out}, true},
      {"a moving average", {"--average", "60", raw_only, out}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PlotRun run = run_plot(c.arguments);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    Picture picture;
    ASSERT_TRUE(read_png(out, picture));
    // A flat line fills one to three rows, depending on its thickness. The bare readings swing up
    // and down some 600 times, which puts at least 300 pixels into many rows. Lighter readings
    // beneath a flat line have another colour and are not counted.
    const int rows = rows_with_a_run_of(picture, CLOCKWISE_COLOUR, 300);
    if (c.flat) {
      EXPECT_GE(rows, 1);
      EXPECT_LE(rows, 3);
    } else {
      EXPECT_GT(rows, 20);
    }
  }
}

// A quoted cell may hold a comma; split at every comma, the rows would lose their time.
TEST_F(KestuvanPlot, AQuotedCellWithACommaDoesNotShiftTheColumns) {
  std::ostringstream log;
  log << "note," << log_header();
  std::string row;
  for (int second = 0; second <= 10; ++second) {
    // The direction turns at second 6 without a change row, so the second colour can come only
    // from the direction column being read at its right place.
    const RefreshRecord record =
        second == 0 ? start_row() : refresh(RefreshKind::Periodic, second > 5 ? 1 : 0, 30);
    row.clear();
    append_log_row(record, local_time_at(LOG_START + second), row);
    // The cell reads rotor 1, "north" once its doubled quotes are undone. A split at every comma
    // would give each row one field more than the header and move the columns after it by one.
    log << "\"rotor 1, \"\"north\"\"\"," << row;
  }
  const std::filesystem::path path = directory / "quoted.csv";
  std::ofstream(path, std::ios::binary) << log.str();
  const std::string out = (directory / "quoted.png").string();
  const PlotRun run = run_plot({path.string(), out});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  Picture picture;
  ASSERT_TRUE(read_png(out, picture));
  const std::set<std::uint32_t> colours(picture.pixels.begin(), picture.pixels.end());
  EXPECT_TRUE(colours.contains(CLOCKWISE_COLOUR));
  EXPECT_TRUE(colours.contains(COUNTERCLOCKWISE_COLOUR));
}

TEST_F(KestuvanPlot, TwoDaysAreLabelledWithDatesAndTimesAndAnHourWithTimesOfDay) {
  // 172,800 refreshes after the start row, from 08:00:00 to the same time two days later, with a
  // change every four hours.
  const std::string log = write_run(2 * DAY, one_pulse_steps, 4 * 3600, "two-days.csv");
  const std::string out = (directory / "two-days.svg").string();
  PlotRun run = run_plot({log, out});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  std::string svg = read_text(out);
  EXPECT_NE(svg.find("two-days.csv: 12 divisions, 2026-12-23 08:00:00 to 2026-12-25 08:00:00"),
            std::string::npos)
      << "the title names the log, the divisions and the span";
  std::vector<AxisLabel> labels = time_labels(svg);
  const auto dates = std::count_if(labels.begin(), labels.end(),
                                   [](const AxisLabel& label) { return is_date(label.text); });
  const auto times = std::count_if(labels.begin(), labels.end(), [](const AxisLabel& label) {
    return is_time_of_day(label.text);
  });
  EXPECT_GE(dates, 4);
  EXPECT_EQ(dates, times) << "each date has its time beneath it";
  expect_no_overlap(labels);

  // The two limits are written differently on purpose of coverage: one without seconds or offset,
  // the other with milliseconds and an offset. Both are taken as the log's wall-clock time, which
  // the title confirms with a span of 60 minutes.
  run = run_plot({"--from", "2026-12-24T10:00", "--to", "2026-12-24T11:00:00.000+01:00", log, out});
  ASSERT_EQ(run.status, 0) << run.errors;
  svg = read_text(out);
  EXPECT_NE(svg.find("2026-12-24 10:00:00 to 2026-12-24 11:00:00 (60 min)"), std::string::npos);
  labels = time_labels(svg);
  EXPECT_GE(labels.size(), 4U);
  // Within one hour of one day a date would repeat itself, so a single one among the labels fails.
  for (const AxisLabel& label : labels) EXPECT_TRUE(is_time_of_day(label.text)) << label.text;
  expect_no_overlap(labels);
}

TEST_F(KestuvanPlot, AWeekAtOneRowASecondIsLabelledWithDates) {
  // The odd interval of 10,817 seconds keeps the changes off full hours; 55 of them fall within
  // the week.
  const std::string log = write_run(7 * DAY, one_pulse_steps, 3 * 3600 + 17, "week.csv");
  const std::string out = (directory / "week.svg").string();
  const PlotRun run = run_plot({log, out});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  const std::vector<AxisLabel> labels = time_labels(read_text(out));
  EXPECT_GE(labels.size(), 5U);
  for (const AxisLabel& label : labels) EXPECT_TRUE(is_date(label.text)) << label.text;
  expect_no_overlap(labels);
}

// The commands of the README's sh block just before the example picture.
std::string readme_plot_commands() {
  std::istringstream readme(read_text(std::filesystem::path(KESTUVAN_SOURCE_DIR) / "README.md"));
  std::string line;
  std::string block;
  std::string last;
  bool inside = false;
  while (std::getline(readme, line)) {
    if (!inside && line == "```sh") {
      inside = true;
      block.clear();
    } else if (inside && line == "```") {
      inside = false;
      last = block;
    } else if (inside) {
      block += line + "\n";
    } else if (line.find("(docs/kestuvan-plot-example.png)") != std::string::npos) {
      return last;
    }
  }
  return "";
}

// The README's own commands, run as written with the programs of this build, draw a picture
// with every element of the one the README shows: the precise speed over the readings of both
// directions, the maxima, a mark at each change of direction, a line at each start, and the
// title and legend that name them. The run takes the 24 s its commands wait.
TEST_F(KestuvanPlot, TheReadmesCommandsDrawThePictureTheReadmeShows) {
  const std::string commands = readme_plot_commands();
  ASSERT_NE(commands.find("kestuvan-plot run.csv"), std::string::npos) << commands;
  std::ofstream(directory / "commands.sh") << commands;
  // The build's directories come first in PATH, so the README's bare program names find these
  // programs before any installed ones. The old PATH follows for gnuplot and the shell's tools.
  const std::string programs = std::filesystem::path(KESTUVAN_BINARY).parent_path().string() + ":" +
                               std::filesystem::path(KESTUVAN_PLOT).parent_path().string();
  const char* const path = std::getenv("PATH");
  Launch launch;
  // The directory is passed as $0 instead of being pasted into the command, so the shell does not
  // interpret its characters. With -e the first failing command ends the script with its status,
  // and -u makes an unset variable an error.
  launch.command = {"/bin/sh", "-c", "cd \"$0\" && exec sh -eu commands.sh", directory.string()};
  launch.environment = {{"PATH", programs + ":" + (path != nullptr ? path : "/usr/bin:/bin")}};
  launch.output = Stream::file((directory / "output.txt").string());
  // Standard error joins standard output in output.txt, so the message of a failed run shows both
  // in order.
  launch.errors = Stream::output();
  ASSERT_EQ(run_to_end(std::move(launch)).ending.status(), 0)
      << read_text(directory / "output.txt");

  // drawn comes from the commands just run, shown from the picture in the source tree. Both must
  // contain every element, so a change to the drawing that adds or recolours one also demands a
  // new example picture.
  Picture drawn;
  Picture shown;
  ASSERT_TRUE(read_png((directory / "run.png").string(), drawn));
  ASSERT_TRUE(
      read_png(std::string(KESTUVAN_SOURCE_DIR) + "/docs/kestuvan-plot-example.png", shown));
  // Each element by the pixels of its own colour, more than the edges of text or of another
  // element would give it.
  const struct {
    const char* element;
    std::uint32_t colour;
    std::ptrdiff_t pixels;
  } elements[] = {
      {"the clockwise precise speed", CLOCKWISE_COLOUR, 100},
      {"the counter-clockwise precise speed", COUNTERCLOCKWISE_COLOUR, 100},
      {"the clockwise readings", 0xA9C1E8, 20},
      {"the counter-clockwise readings", 0xF0B4A4, 20},
      {"the readings' legend", 0xC8C8C8, 50},
      {"the change marks", CHANGE_MARK_COLOUR, 5},
      {"the starts", 0xA0A0A0, 200},
  };
  const auto pixels_of = [](const Picture& picture, std::uint32_t colour) {
    return std::count(picture.pixels.begin(), picture.pixels.end(), colour);
  };
  for (const auto& element : elements) {
    EXPECT_GE(pixels_of(drawn, element.colour), element.pixels) << element.element;
    EXPECT_GE(pixels_of(shown, element.colour), element.pixels)
        << element.element << " not in docs/kestuvan-plot-example.png: tools/plot-pictures.sh";
  }

  // The same log as SVG, whose text and marks can be read.
  const std::string svg_path = (directory / "run.svg").string();
  const PlotRun run = run_plot({(directory / "run.csv").string(), svg_path});
  ASSERT_EQ(run.status, 0) << run.errors;
  const std::string svg = read_text(svg_path);
  // The title lists the divisions of both runs, 12 and 6, and the span may be anything from 20 to
  // 29 seconds, since the commands run in real time.
  EXPECT_TRUE(std::regex_search(
      svg,
      std::regex(
          R"(>run\.csv: 12, 6 divisions, 20[0-9-]+ [0-9:]+ to 20[0-9-]+ [0-9:]+ \(2[0-9] s\)<)")))
      << "the title names the log, both runs' divisions and the span";
  for (const char* text : {">turns per minute: precise speed<", ">clockwise<", ">counterclockwise<",
                           ">maxima<", ">change of direction<", ">start of a run<", ">readings<"}) {
    EXPECT_NE(svg.find(text), std::string::npos) << text;
  }
  const std::string log = read_text(directory / "run.csv");
  std::ptrdiff_t changes = 0;
  // The commas on both sides confine the search to a whole cell, so the word inside another cell
  // is not counted.
  for (std::size_t at = log.find(",change,"); at != std::string::npos;
       at = log.find(",change,", at + 1)) {
    ++changes;
  }
  EXPECT_EQ(changes, 4) << "two changes of direction in each of the two runs";
  // The pattern needs a name because the iterators keep a pointer to it.
  const std::regex mark(R"(<use xlink:href='#gpPt10' [^>]*color='rgb\( 32,  32,  32\)'/>)");
  const auto marks =
      std::distance(std::sregex_iterator(svg.begin(), svg.end(), mark), std::sregex_iterator());
  EXPECT_EQ(marks, changes + 1) << "a mark for each change row, and the legend's";
}

}  // namespace
}  // namespace kestuvan
