/*
 * Starts the scenario runner as a child process on script text and checks its exit status,
 * standard output and standard error; the tests near the end call the script parser and the
 * transcript formatters directly. The process tests go through run_runner_with, which sends both
 * output streams to files in a directory named after the process id and reads them back into a
 * RunResult. run_script_text puts its script in that same directory and feeds it as standard
 * input, and run_runner_with deletes the directory once the child has ended.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/scenario/script.h"
#include "app/scenario/transcript.h"

namespace kestuvan {
namespace {

namespace fs = std::filesystem;

struct RunResult {
  // The child's exit code, or -1 when it could not be started or was ended by a signal; a normal
  // exit gives 0 to 255, so -1 cannot be mistaken for one.
  int status = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened gives an empty string, not an error.
std::string read_whole(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void write_whole(const fs::path& path, std::string_view text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
}

// Runs the runner on `argument`, with standard input from `stdin_path` when given.
// A directory of this test process's own: ctest runs the tests side by side.
fs::path work_dir() {
  fs::path dir =
      fs::path(::testing::TempDir()) / ("scenario_runner_test." + std::to_string(getpid()));
  // An existing directory is no error here, which matters because run_script_text has already made
  // it when run_runner_with asks for it again.
  fs::create_directories(dir);
  return dir;
}

RunResult run_runner_with(std::vector<std::string> arguments, const fs::path& stdin_path = {}) {
  const fs::path dir = work_dir();
  const fs::path out_path = dir / "out";
  const fs::path err_path = dir / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Without a script on standard input the child meets end of file at once, instead of waiting on
  // the terminal of whoever runs the tests.
  const std::string in = stdin_path.empty() ? "/dev/null" : stdin_path.string();
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  // Files rather than pipes: the child can write any amount while this process only waits for it,
  // where an unread pipe could fill and block both.
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::string binary = KESTUVAN_SCENARIO_BINARY;
  // argv holds pointers into `binary` and `arguments`, so neither may be changed or destroyed
  // before the spawn. `arguments` is taken by value to give the writable characters that argv's
  // type asks for.
  std::vector<char*> argv = {binary.data()};
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  RunResult result;
  if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  result.out = read_whole(out_path);
  result.err = read_whole(err_path);
  // Comes after both reads, and takes with it the script that run_script_text left in the
  // directory.
  fs::remove_all(dir);
  return result;
}

RunResult run_runner(const std::string& argument, const fs::path& stdin_path = {}) {
  return run_runner_with({argument}, stdin_path);
}

// The options go before the "-" that makes the runner read standard input. The script file has to
// stay until the child has ended, so it is left to run_runner_with to remove.
RunResult run_script_text(std::string_view text, std::vector<std::string> options = {}) {
  const fs::path path = work_dir() / "script";
  write_whole(path, text);
  options.emplace_back("-");
  return run_runner_with(std::move(options), path);
}

// The first line where two transcripts part, for a readable failure.
std::string first_difference(const std::string& expected, const std::string& actual) {
  std::istringstream want(expected);
  std::istringstream got(actual);
  std::string want_line;
  std::string got_line;
  for (int line = 1;; ++line) {
    const bool more_wanted = static_cast<bool>(std::getline(want, want_line));
    const bool more_got = static_cast<bool>(std::getline(got, got_line));
    // Both ran out together without a differing line, as with "a\n" against "a": getline drops the
    // line end, so only the missing last one sets them apart.
    if (!more_wanted && !more_got) {
      return "the same lines, different line ends";
    }
    if (!more_wanted || !more_got || want_line != got_line) {
      return "line " + std::to_string(line) + ": expected \"" +
             (more_wanted ? want_line : "<end>") + "\", got \"" + (more_got ? got_line : "<end>") +
             "\"";
    }
  }
}

std::vector<std::string> scenario_names() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(KESTUVAN_SCENARIO_DIR)) {
    if (entry.path().extension() == ".script") {
      names.push_back(entry.path().stem().string());
    }
  }
  // The directory iterator gives no fixed order; sorting keeps the tests in the same order from
  // run to run.
  std::sort(names.begin(), names.end());
  return names;
}

class ScenarioTranscript : public ::testing::TestWithParam<std::string> {};

TEST_P(ScenarioTranscript, MatchesExpected) {
  const fs::path base = fs::path(KESTUVAN_SCENARIO_DIR) / GetParam();
  const fs::path expected_path = fs::path(base).replace_extension(".expected");
  ASSERT_TRUE(fs::exists(expected_path)) << expected_path << " is missing";
  const RunResult run = run_runner(fs::path(base).replace_extension(".script").string());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string expected = read_whole(expected_path);
  // Compared inside EXPECT_TRUE so that a failure prints the first differing line and not two
  // whole transcripts.
  EXPECT_TRUE(run.out == expected) << GetParam() << ": " << first_difference(expected, run.out);
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScenarioTranscript, ::testing::ValuesIn(scenario_names()),
                         [](const ::testing::TestParamInfo<std::string>& param_info) {
                           // GoogleTest takes only letters, digits and underscores in these names,
                           // so "a-b" becomes "a_b". Two scripts whose names differ only in such
                           // characters would collide, and duplicate names are refused.
                           std::string name = param_info.param;
                           std::replace_if(
                               name.begin(), name.end(), [](char c) { return !std::isalnum(c); },
                               '_');
                           return name;
                         });

TEST(ScenarioRunner, ScriptFromStandardInputGivesTheSameTranscript) {
  const fs::path script = fs::path(KESTUVAN_SCENARIO_DIR) / "format_example.script";
  const RunResult from_file = run_runner(script.string());
  const RunResult from_stdin = run_runner("-", script);
  EXPECT_EQ(from_stdin.status, 0);
  EXPECT_EQ(from_stdin.out, from_file.out);
}

struct BadScript {
  const char* text;
  int line;
};

TEST(ScenarioRunner, BadLineStopsBeforeTheProgramWithStatus2) {
  // In these literals "\\r" reaches the script as a backslash and an r, a key escape, while "\n"
  // ends a script line. Two of the cases put a set-up directive, stdout or display, after a run
  // directive, and the error belongs to the late line.
  const BadScript cases[] = {
      {"keys 4\\r\nsample 7\nsampel 7\n", 3},
      {"# comment\n\nkeys 4\\r\nsample 256\n", 4},
      {"sample 0x1G\n", 1},
      {"sample 7 x0\n", 1},
      {"sample 7 3\n", 1},
      {"tick 0\n", 1},
      {"tick 1 2\n", 1},
      {"tick-at-check\n", 1},
      {"keys 4\\q\n", 1},
      {"keys {Esc}\n", 1},
      {"keys {Left\n", 1},
      {"keys \\x4\n", 1},
      {"keys \\x00\n", 1},
      {"keys\n", 1},
      {"input 4\\r\n", 1},
      {"keys 4\\r\nstdout redirected\n", 2},
      {"dump\ndisplay unavailable\n", 2},
      {"clock 24:00:00.00\n", 1},
      {"clock 12:00:00\n", 1},
      {"keys 4\\r\ndump now\n", 2},
      {"stdin wherever\n", 1},
      // A bad line after a line that would end the program still stops everything.
      {"keys 4\\r\nsample 7 x100\nkeys f\ntick 18\nsample 23\nnonsense\n", 6},
  };
  for (const BadScript& bad : cases) {
    SCOPED_TRACE(bad.text);
    const RunResult run = run_script_text(bad.text);
    EXPECT_EQ(run.status, 2);
    // Empty output shows that the good lines before the bad one were not run either.
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("line " + std::to_string(bad.line) + ":"), std::string::npos) << run.err;
  }
}

TEST(ScenarioRunner, UnreadableScriptGivesStatus2) {
  const RunResult missing = run_runner("/nonexistent/kestuvan.script");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err, "");
  // A missing path fails when it is opened, but a directory can be opened for reading and fails
  // only when read, so both are tried.
  const RunResult directory = run_runner(::testing::TempDir());
  EXPECT_EQ(directory.status, 2);
  EXPECT_EQ(directory.out, "");
}

// The last screen of a transcript, its 30 rows.
std::vector<std::string> last_screen(const std::string& transcript) {
  // rfind picks the last of several dumps. The first getline drops the header line, and the rows
  // then run up to the colours heading; a transcript without a screen loses its first line in the
  // same way.
  const std::size_t at = transcript.rfind("--- screen");
  std::istringstream rows(transcript.substr(at == std::string::npos ? 0 : at));
  std::string row;
  std::getline(rows, row);
  std::vector<std::string> screen;
  while (std::getline(rows, row) && row != "--- colours") screen.push_back(row);
  return screen;
}

// Row 11's speed as the pulses of its interval: pulses / divisions x 2982955 / 49152.
double shown_pulses(const std::vector<std::string>& screen, double divisions) {
  if (screen.size() < 11) return -1;
  // Index 10 is row 11. The inner search skips trailing blanks, the outer one finds the blank
  // before the last word, and stod reads from there. With 12 divisions a shown 606.884 comes back
  // as about 120 pulses.
  const std::string& row = screen[10];
  return std::stod(row.substr(row.find_last_of(' ', row.find_last_not_of(' ')) + 1)) * divisions *
         49152.0 / 2982955.0;
}

// The simulated rotor moves between two ticks: 120 level changes a second, 6.6 a tick, are all
// counted in an interval, as a real run counts them; and a `tick N` is its ticks one by one.
TEST(ScenarioRunnerSimulated, CountsEveryChangeBetweenTheTicks) {
  // 600 turns a minute are 10 a second; at 12 level changes a turn, matching the 12 typed as the
  // divisions, that makes the 120 changes a second.
  const std::vector<std::string> rotor = {"--sensor", "simulated:rpm=600,reverse=0"};
  const RunResult at_once = run_script_text("keys 12\\r\ntick 18\n", rotor);
  ASSERT_EQ(at_once.status, 0) << at_once.err;
  const double pulses = shown_pulses(last_screen(at_once.out), 12);
  // 118.6 changes in 0.98866 s, and the one the start counts more.
  EXPECT_NEAR(pulses, std::round(pulses), 1e-3);
  // An interval of 118.6 changes holds 118 or 119 of them, depending on where it begins; the one
  // counted at the start makes it 119 or 120.
  EXPECT_GE(pulses, 119);
  EXPECT_LE(pulses, 120);

  // Eighteen single ticks must give the whole transcript of `tick 18`, not just the same speed.
  std::string one_by_one = "keys 12\\r\n";
  for (int tick = 0; tick < 18; ++tick) one_by_one += "tick\n";
  const RunResult stepped = run_script_text(one_by_one, rotor);
  EXPECT_EQ(stepped.out, at_once.out);
}

// Each case is refused with status 2 and no output, and `said` is the part of the message that
// tells the causes apart. "simulatedx" shows that beginning with the right word is not enough, and
// the sample directive is reported at its own line, 3.
TEST(ScenarioRunnerSimulated, AWrongSettingOrASampleDirectiveIsStatus2) {
  const struct {
    std::vector<std::string> options;
    const char* script;
    const char* said;
  } cases[] = {
      {{"--sensor", "parport"}, "keys 12\\r\n", "only simulated[:OPTIONS]"},
      {{"--sensor", "simulatedx"}, "keys 12\\r\n", "only simulated[:OPTIONS]"},
      {{"--sensor", "simulated:rpm=fast"}, "keys 12\\r\n", "rpm"},
      {{"--sensor", "simulated"}, "keys 12\\r\ntick 3\nsample 7\n", "line 3: no sample directive"},
      {{"--sensors", "simulated"}, "keys 12\\r\n", "usage:"},
  };
  for (const auto& c : cases) {
    // front and back are the option and its value, so a case needs a non-empty option list.
    SCOPED_TRACE(c.options.front() + " " + c.options.back());
    const RunResult run = run_script_text(c.script, c.options);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
  }
}

// In each expected key the first number is the character code and the second is 0; an extended key
// has 0 first and its scan code second, as {Left} gives {0, 0x4B}. {Break} is the pair of two
// zeros.
struct KeyTextCase {
  const char* text;
  std::vector<PcKey> keys;
};

// Braces open a key name, so literal ones are written with a backslash. Characters outside ASCII
// are given in UTF-8 and come out as their code page 437 byte: à as 0x85, ☺ as 0x01.
TEST(ScriptKeyText, EscapesExtendedKeysAndCodePage437) {
  const KeyTextCase cases[] = {
      {"4\\r", {{'4', 0}, {13, 0}}},
      {"\\t\\e\\b\\\\\\{}", {{9, 0}, {27, 0}, {8, 0}, {'\\', 0}, {'{', 0}, {'}', 0}}},
      {"\\x03\\x20\\xfF", {{3, 0}, {' ', 0}, {0xFF, 0}}},
      {"{Left}{Right}{Up}{Down}{Home}{End}{PgUp}{PgDn}{Ins}{Del}",
       {{0, 0x4B},
        {0, 0x4D},
        {0, 0x48},
        {0, 0x50},
        {0, 0x47},
        {0, 0x4F},
        {0, 0x49},
        {0, 0x51},
        {0, 0x52},
        {0, 0x53}}},
      {"{F1}{F10}{F11}{F12}", {{0, 0x3B}, {0, 0x44}, {0, 0x85}, {0, 0x86}}},
      {"{Ctrl+Left}{Ctrl+Right}{Ctrl+Home}{Ctrl+End}{Ctrl+PgUp}{Ctrl+PgDn}{Break}",
       {{0, 0x73}, {0, 0x74}, {0, 0x77}, {0, 0x75}, {0, 0x84}, {0, 0x76}, {0, 0}}},
      {"à°ßµ☺⌂", {{0x85, 0}, {0xF8, 0}, {0xE1, 0}, {0xE6, 0}, {0x01, 0}, {0x7F, 0}}},
      {"  ", {{' ', 0}, {' ', 0}}},
  };
  for (const KeyTextCase& each : cases) {
    SCOPED_TRACE(each.text);
    std::string message;
    const auto keys = parse_key_text(each.text, KeyTextUse::Keys, message);
    ASSERT_TRUE(keys.has_value()) << message;
    EXPECT_EQ(*keys, each.keys);
  }
  // Three texts without a key: a character that code page 437 lacks, a two-byte UTF-8 sequence cut
  // after its first byte, and an overlong encoding of zero.
  std::string message;
  EXPECT_FALSE(parse_key_text("€", KeyTextUse::Keys, message).has_value());
  EXPECT_FALSE(parse_key_text("\xC3", KeyTextUse::Keys, message).has_value());
  EXPECT_FALSE(parse_key_text("\xC0\x80", KeyTextUse::Keys, message).has_value());
}

// The three input directives add up to six bytes: 4 and CR, then one zero for {F1}, one for \x00
// and the x, then LF. The explicit length keeps the zeros from ending the expected string. The
// stdin line and the comment are not run directives, which leaves four, yet the comment still
// counts for line numbers.
TEST(ScriptParse, InputBytesGatherFromEveryInputDirective) {
  const ScriptParse parse = parse_script(
      "stdin redirected\ninput 4\\r\nsample 7\ninput {F1}\\x00x\n  # note\ninput \\x0A\n");
  ASSERT_FALSE(parse.error.has_value()) << parse.error->message;
  EXPECT_EQ(parse.script.input, std::string("4\r\0\0x\n", 6));
  ASSERT_EQ(parse.script.run.size(), 4U);
  EXPECT_EQ(parse.script.run[3].kind, DirectiveKind::Input);
  EXPECT_EQ(parse.script.run[3].line, 6);
}

// A clock before the first run directive sets the start time; one after it is a step of the run.
// Times are hundredths of a second: 23:59:59.99 is 8640000 - 1, and 1.50 seconds is 150. The first
// clock line ends in CR LF, which the parser must accept.
TEST(ScriptParse, ClockIsSetUpFirstAndARunDirectiveAfter) {
  const ScriptParse parse =
      parse_script("stdout redirected\nclock 23:59:59.99\r\nkeys 1\\r\nclock 00:00:01.50\n");
  ASSERT_FALSE(parse.error.has_value()) << parse.error->message;
  EXPECT_TRUE(parse.script.stdout_redirected);
  EXPECT_EQ(parse.script.start_hundredths, 8639999U);
  ASSERT_EQ(parse.script.run.size(), 2U);
  EXPECT_EQ(parse.script.run[1].kind, DirectiveKind::Clock);
  EXPECT_EQ(parse.script.run[1].hundredths, 150U);
  EXPECT_EQ(parse.script.run[1].line, 4);
}

// 0x17 is 23, the prefix and hex digits may be in either case, and a missing repeat means 1. The
// last repeat is the largest 32-bit unsigned number, so the count must not be narrowed.
TEST(ScriptParse, SampleValuesAndRepeats) {
  const ScriptParse parse = parse_script("sample 0x17 x5\nsample 255\nsample 0XfF x4294967295\n");
  ASSERT_FALSE(parse.error.has_value()) << parse.error->message;
  ASSERT_EQ(parse.script.run.size(), 3U);
  EXPECT_EQ(parse.script.run[0].value, 23);
  EXPECT_EQ(parse.script.run[0].count, 5U);
  EXPECT_EQ(parse.script.run[1].value, 255);
  EXPECT_EQ(parse.script.run[1].count, 1U);
  EXPECT_EQ(parse.script.run[2].count, 4294967295U);
}

// CR and LF are written as escapes, and a real line end follows the LF to keep the output
// readable. Zero, 0x7F and 0xE1 become \xNN, a backslash stays single, text without a last line
// end is given one, and empty output leaves just the heading.
TEST(Transcript, KeptStandardOutputEscapes) {
  EXPECT_EQ(format_kept_stdout("\r\nOverflow\r\n"), "--- stdout\n\\r\\n\nOverflow\\r\\n\n");
  EXPECT_EQ(format_kept_stdout("*Break*"), "--- stdout\n*Break*\n");
  EXPECT_EQ(format_kept_stdout(std::string("a\0\x7F\xE1\\~", 6)),
            "--- stdout\na\\x00\\x7F\\xE1\\~\n");
  EXPECT_EQ(format_kept_stdout(""), "--- stdout\n");
}

// One row of 80 cells: four set at the left, 75 blanks and an x in the last column. Colours are
// single hex digits, so 12 shows as c and 10 as a. A blank shows as a dot whatever its colour, and
// so does character 0x00, although it was given colour 12.
TEST(Transcript, DumpShowsCodePage437AndColourDigits) {
  ScreenPicture picture;
  picture.mode = DisplayMode::Graphics;
  picture.rows = 1;
  picture.cursor_row = 1;
  picture.cursor_column = 81;
  picture.colour = 9;
  picture.cells.assign(SCREEN_COLUMNS, make_cell(' ', 4));
  picture.cells[0] = make_cell(0x00, 12);
  picture.cells[1] = make_cell(0xE1, 12);
  picture.cells[2] = make_cell(0xE6, 15);
  picture.cells[3] = make_cell(0x03, 2);
  picture.cells[79] = make_cell('x', 10);
  const std::string dump = format_dump(picture);
  EXPECT_EQ(dump, "--- screen cursor=1,81 colour=9 mode=graphics\n ßµ♥" + std::string(75, ' ') +
                      "x\n--- colours\n.cf2" + std::string(75, '.') + "a\n");
}

}  // namespace
}  // namespace kestuvan
