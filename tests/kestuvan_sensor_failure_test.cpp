// The real program on a script whose reads fail, in a pseudo-terminal with a log, as the
// operator meets it: a failed read marks its interval in the title and the log and the run
// goes on; reads that fail for good, or a device that is gone, end the run with exit code 1,
// the terminal given back, the log whole, and one line that says why and what to do.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/launcher.h"

namespace kestuvan {
namespace {

constexpr int ROWS = 30;
constexpr int COLUMNS = 80;

std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t end; (end = text.find(separator, from)) != std::string::npos;
       from = end + separator.size()) {
    parts.push_back(text.substr(from, end - from));
  }
  parts.push_back(text.substr(from));
  return parts;
}

// The log's rows as cells by column name; false where the file does not end with a whole row.
struct LogTable {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  bool whole = true;

  std::string cell(std::size_t row, const std::string& column) const {
    const auto at = std::find(header.begin(), header.end(), column);
    return at == header.end() ? "no column " + column
                              : rows[row][static_cast<std::size_t>(at - header.begin())];
  }
};

LogTable read_log(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  std::vector<std::string> lines = split(text.str(), "\r\n");
  LogTable table;
  table.whole = lines.back().empty();  // what follows the last row end
  lines.pop_back();
  if (lines.empty()) return table;
  table.header = split(lines.front(), ",");
  for (std::size_t i = 1; i < lines.size(); ++i) table.rows.push_back(split(lines[i], ","));
  return table;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) {
    ++count;
  }
  return count;
}

TEST(KestuvanSensorFailure, AFailedReadIsMarkedAndAFailureForGoodEndsTheRunWithExitCodeOne) {
  const struct {
    const char* what;
    const char* sensor;
    const char* cause;
    bool ends;
    bool titled;  // an interval of good reads and failed ones comes a second before the end
  } cases[] = {
      {"one failure in the middle", "scripted:7,23,fail=EIO,then=7", "Input/output error", false,
       true},
      {"reads failing for good", "scripted:7,23,then=fail=EIO", "Input/output error", true, true},
      {"the device gone", "scripted:7,23,then=fail=ENODEV", "No such device", true, false},
  };
  const std::filesystem::path log = std::filesystem::temp_directory_path() /
                                    ("kestuvan-sensor-failure-" + std::to_string(::getpid()));
  for (const auto& c : cases) {
    std::filesystem::remove(log);
    PseudoTerminal terminal(ROWS, COLUMNS);
    const termios before = terminal.modes();
    RunningProgram program(terminal, {KESTUVAN_BINARY, "--log", log.string()},
                           {{"KESTUVAN_SENSOR", c.sensor},
                            {"KESTUVAN_DISPLAY", "terminal"},
                            {"TERM", "xterm-256color"},
                            {"LC_ALL", "C.UTF-8"}});
    ASSERT_TRUE(program.wait_until([&] {
      return terminal.row(7, 1, 43) == "Inserire il numero di divisioni del rotore ";
    })) << c.what;
    terminal.type("2\r");
    const std::string marked = "SENSOR ERROR: " + std::string(c.cause);
    Ending ending;
    if (c.ends) {
      // The interval that ends the run may end it before its title is written.
      ending = program.wait_for_end();
      if (c.titled) {
        EXPECT_NE(terminal.written.find("\x1b]0;KESTUVAN - SCRIPTED samples - "),
                  std::string::npos);
        EXPECT_NE(terminal.written.find(marked), std::string::npos)
            << c.what << ": " << terminal.written;
      }
    } else {
      EXPECT_TRUE(program.wait_until([&] {
        return terminal.view.title.find(marked) != std::string::npos;
      })) << c.what
          << ": " << terminal.view.title;
      EXPECT_TRUE(program.wait_until([&] {
        return terminal.view.title.find(" samples/s, ") != std::string::npos;
      })) << c.what
          << ": the next interval is read again; " << terminal.view.title;
      // The run goes on: "f" ends it, with exit code 0 below.
      EXPECT_TRUE(program.running()) << c.what;
      terminal.type("f");
      ending = program.wait_for_end();
    }
    ASSERT_TRUE(ending.ended) << c.what;
    EXPECT_EQ(ending.code, c.ends ? 1 : 0) << c.what << "; signal " << ending.signal;
    EXPECT_FALSE(terminal.view.alternate_screen) << c.what;
    EXPECT_TRUE(terminal.view.cursor_visible) << c.what;
    EXPECT_TRUE(same_modes(terminal.modes(), before)) << c.what;

    // One line after the terminal is given back: the device, the cause, the count, what to do.
    const std::string& said = terminal.written;
    const std::size_t given_back = said.rfind("\x1b[?1049l");
    ASSERT_NE(given_back, std::string::npos) << c.what;
    const std::string after = said.substr(given_back);
    const std::string line_start = "kestuvan: SCRIPTED samples: ";
    EXPECT_EQ(occurrences(after, line_start), 1U) << c.what << ": " << after;
    const std::size_t line = after.find(line_start);
    const std::string sensor_line =
        line == std::string::npos ? "" : after.substr(line, after.find('\n', line) - line);
    EXPECT_NE(sensor_line.find(c.ends ? " reads failed, the latest: " : " 1 read failed, "),
              std::string::npos)
        << sensor_line;
    EXPECT_NE(sensor_line.find(c.cause), std::string::npos) << sensor_line;
    const std::string what_to_do =
        "; the measurement cannot go on: check the device and its cable, then start again";
    EXPECT_EQ(sensor_line.find(what_to_do) != std::string::npos, c.ends) << sensor_line;
    if (c.ends) {
      EXPECT_EQ(occurrences(after, "kestuvan: "), 1U) << c.what << ": one line; " << after;
    }

    const LogTable table = read_log(log);
    EXPECT_TRUE(table.whole) << c.what << ": a half row at the end";
    ASSERT_FALSE(table.rows.empty()) << c.what;
    std::size_t marked_rows = 0;
    std::uint64_t failed_reads = 0;
    for (std::size_t row = 0; row < table.rows.size(); ++row) {
      ASSERT_EQ(table.rows[row].size(), table.header.size()) << c.what << ": row " << row;
      const std::string kind = table.cell(row, "kind");
      if (kind == "start") continue;
      const bool failed = table.cell(row, "sensor_errors") != "0";
      marked_rows += failed;
      failed_reads += std::stoull(table.cell(row, "sensor_errors"));
      if (failed) {
        EXPECT_EQ(table.cell(row, "possible_loss"), "1") << c.what << ": row " << row;
      }
      // After the one change of the script only a failure can be the cause of speed 0.
      if (c.ends && kind == "periodic") {
        EXPECT_TRUE(failed) << c.what << ": speed " << table.cell(row, "speed") << " in row " << row
                            << " with no sensor error";
      }
    }
    if (c.ends) {
      EXPECT_NE(table.cell(table.rows.size() - 1, "sensor_errors"), "0")
          << c.what << ": the interval that ended the run is the last row";
    } else {
      EXPECT_EQ(marked_rows, 1U) << c.what << ": the one failed read marks one interval";
      EXPECT_EQ(failed_reads, 1U) << c.what << ": the one failed read is counted once";
    }
  }
  std::filesystem::remove(log);
}

// As a service runs it: nothing on the screen, standard error a pipe to the journal, and the
// exit code what makes the service manager start it again.
TEST(KestuvanSensorFailure, UnattendedASensorLostIsExitCodeOneAndOneLineOnStandardError) {
  const struct {
    const char* sensor;
    const char* cause;
  } cases[] = {
      {"scripted:7,then=fail=EIO", "Input/output error"},
      {"scripted:7,23,7,then=fail=ENXIO", "No such device or address"},
  };
  const std::filesystem::path log = std::filesystem::temp_directory_path() /
                                    ("kestuvan-sensor-lost-" + std::to_string(::getpid()));
  for (const auto& c : cases) {
    std::filesystem::remove(log);
    // Standard input a pipe that stays open and silent, as a service manager's may.
    Launch launch;
    launch.command = {KESTUVAN_BINARY, "--display",  "none",     "--divisions", "2",
                      "--log",         log.string(), "--sensor", c.sensor};
    launch.input = Stream::pipe();
    launch.errors = Stream::pipe();
    RunningProgram program(std::move(launch));
    const Ending ending = program.wait_for_end();
    const std::string said = program.errors();
    EXPECT_EQ(ending.status(), 1) << c.sensor;
    const std::vector<std::string> lines = split(said, "\n");
    ASSERT_EQ(lines.size(), 3U) << c.sensor << ": the start line and one more; " << said;
    EXPECT_TRUE(lines[0].starts_with("kestuvan: measuring: sensor SCRIPTED samples")) << said;
    EXPECT_TRUE(lines[1].starts_with("kestuvan: SCRIPTED samples: ")) << said;
    EXPECT_NE(lines[1].find(std::string(" reads failed, the latest: ") + c.cause +
                            "; the measurement cannot go on: check the device and its cable, "
                            "then start again"),
              std::string::npos)
        << said;
    const LogTable table = read_log(log);
    EXPECT_TRUE(table.whole) << c.sensor;
    ASSERT_FALSE(table.rows.empty()) << c.sensor;
    EXPECT_NE(table.cell(table.rows.size() - 1, "sensor_errors"), "0") << c.sensor;
    EXPECT_EQ(table.cell(table.rows.size() - 1, "possible_loss"), "1") << c.sensor;
  }
  std::filesystem::remove(log);
}

}  // namespace
}  // namespace kestuvan
