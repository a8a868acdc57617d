#include "app/cli/options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace kestuvan {
namespace {

CommandLine parse(std::initializer_list<const char*> words,
                  const OptionEnvironment& environment = {}) {
  std::vector<std::string> texts{"kestuvan"};
  texts.insert(texts.end(), words.begin(), words.end());
  std::vector<char*> arguments;
  for (std::string& text : texts) arguments.push_back(text.data());
  return parse_command_line(arguments, environment);
}

TEST(Options, EachOptionTakesThePlaceOfItsVariable) {
  const OptionEnvironment environment{"simulated", "window", "/var/log/a.csv", "cpu:1"};
  struct Case {
    std::initializer_list<const char*> words;
    Options expected;
  };
  const Case cases[] = {
      {{}, {"simulated", "window", std::nullopt, "/var/log/a.csv", "cpu:1"}},
      {{"--sensor", "parport:/dev/parport1"},
       {"parport:/dev/parport1", "window", std::nullopt, "/var/log/a.csv", "cpu:1"}},
      {{"--display=none", "--log", "b.csv"}, {"simulated", "none", std::nullopt, "b.csv", "cpu:1"}},
      {{"--divisions", "12"}, {"simulated", "window", "12", "/var/log/a.csv", "cpu:1"}},
      {{"--divisions="}, {"simulated", "window", "", "/var/log/a.csv", "cpu:1"}},
      {{"--realtime"}, {"simulated", "window", std::nullopt, "/var/log/a.csv", "1"}},
      {{"--realtime=cpu:3"}, {"simulated", "window", std::nullopt, "/var/log/a.csv", "cpu:3"}},
      {{"--log", ""}, {"simulated", "window", std::nullopt, "", "cpu:1"}},
  };
  for (const Case& c : cases) {
    const CommandLine line = parse(c.words, environment);
    EXPECT_EQ(line.request, Request::Run) << line.problem;
    EXPECT_EQ(line.options.sensor, c.expected.sensor);
    EXPECT_EQ(line.options.display, c.expected.display);
    EXPECT_EQ(line.options.divisions, c.expected.divisions);
    EXPECT_EQ(line.options.log, c.expected.log);
    EXPECT_EQ(line.options.realtime, c.expected.realtime);
  }
}

TEST(Options, NoArgumentsAndNoVariablesChangeNothing) {
  const CommandLine line = parse({});
  EXPECT_EQ(line.request, Request::Run);
  EXPECT_EQ(line.options.sensor, "");
  EXPECT_EQ(line.options.display, "");
  EXPECT_EQ(line.options.log, "");
  EXPECT_FALSE(line.options.divisions);
  EXPECT_FALSE(line.options.realtime);
  EXPECT_FALSE(parse({}, OptionEnvironment{{}, {}, {}, ""}).options.realtime)
      << "an empty KESTUVAN_REALTIME asks for nothing";
}

TEST(Options, HelpVersionAndMisuse) {
  struct Case {
    std::initializer_list<const char*> words;
    Request request;
    const char* problem;
  };
  const Case cases[] = {
      {{"--help"}, Request::Help, ""},
      {{"-h"}, Request::Help, ""},
      {{"--version"}, Request::Version, ""},
      {{"-V"}, Request::Version, ""},
      {{"--version", "--help"}, Request::Help, ""},
      {{"--frobnicate"}, Request::Misuse, "unknown option \"--frobnicate\""},
      {{"--help=yes"}, Request::Misuse, "unknown option \"--help=yes\""},
      {{"-x"}, Request::Misuse, "unknown option \"-x\""},
      {{"-hx"}, Request::Misuse, "unknown option \"-x\""},
      {{"--log"}, Request::Misuse, "\"--log\" needs a value"},
      {{"--sensor"}, Request::Misuse, "\"--sensor\" needs a value"},
      {{"12"}, Request::Misuse, "no arguments are taken besides the options, found \"12\""},
      {{"--display", "none", "extra"},
       Request::Misuse,
       "no arguments are taken besides the options, found \"extra\""},
      // What getopt would echo raw reaches the terminal escaped.
      {{"--bogus\x1b[2J"}, Request::Misuse, "unknown option \"--bogus\\x1B[2J\""},
      {{"--display", "none", "\x1b]0;X\a"},
       Request::Misuse,
       "no arguments are taken besides the options, found \"\\x1B]0;X\\x07\""},
  };
  for (const Case& c : cases) {
    const CommandLine line = parse(c.words);
    EXPECT_EQ(line.request, c.request) << c.problem;
    EXPECT_EQ(line.problem, c.problem);
  }
}

TEST(Options, AnOverlongArgumentIsEchoedCut) {
  const std::string long_option = "--" + std::string(100'000, 'z');
  const CommandLine line = parse({long_option.c_str()});
  EXPECT_EQ(line.request, Request::Misuse);
  EXPECT_LT(line.problem.size(), 200U) << line.problem;
}

TEST(Options, EachSettingNamesWhereItCameFrom) {
  const OptionEnvironment environment{"simulated", "window", "a.csv", "1"};
  const CommandLine from_variables = parse({}, environment);
  EXPECT_EQ(from_variables.origins.sensor, "KESTUVAN_SENSOR");
  EXPECT_EQ(from_variables.origins.display, "KESTUVAN_DISPLAY");
  EXPECT_EQ(from_variables.origins.log, "KESTUVAN_LOG");
  EXPECT_EQ(from_variables.origins.realtime, "KESTUVAN_REALTIME");
  const CommandLine from_options = parse(
      {"--sensor=simulated:rpm=abc", "--display", "x", "--log=b.csv", "--realtime"}, environment);
  EXPECT_EQ(from_options.origins.sensor, "--sensor");
  EXPECT_EQ(from_options.origins.display, "--display");
  EXPECT_EQ(from_options.origins.log, "--log");
  EXPECT_EQ(from_options.origins.realtime, "--realtime");
}

// The usage and the man page's synopsis name the options of the table, and only those.
TEST(Options, TheUsageAndTheManPageSynopsisListEveryOption) {
  const std::vector<std::string> names = long_option_names();
  const std::string usage(usage_text());
  const std::string synopsis_line = usage.substr(0, usage.find("\n\n"));
  std::ifstream page(KESTUVAN_SOURCE_DIR "/man/kestuvan.1.in");
  ASSERT_TRUE(page) << "no man page";
  const std::string text{std::istreambuf_iterator<char>(page), std::istreambuf_iterator<char>()};
  const std::size_t start = text.find(".Sh SYNOPSIS");
  const std::size_t end = text.find(".Sh ", start + 1);
  ASSERT_NE(start, std::string::npos);
  const std::string synopsis = text.substr(start, end - start);
  std::set<std::string> in_page;
  const std::regex flag(R"(\\-([a-z][a-z-]*))");
  for (auto it = std::sregex_iterator(synopsis.begin(), synopsis.end(), flag);
       it != std::sregex_iterator(); ++it) {
    in_page.insert("--" + (*it)[1].str());
  }
  EXPECT_EQ(in_page, std::set<std::string>(names.begin(), names.end()));
  for (const std::string& name : names) {
    EXPECT_NE(synopsis_line.find("[" + name), std::string::npos) << name;
    const bool described = usage.find("\n  " + name) != std::string::npos ||
                           usage.find(", " + name + " ") != std::string::npos;
    EXPECT_TRUE(described) << name << " has no help line";
  }
}

TEST(Options, TheSampleRateTakesThePlaceOfItsVariable) {
  OptionEnvironment environment;
  environment.sample_rate = "500";
  EXPECT_EQ(parse({}, environment).options.sample_rate, "500");
  EXPECT_EQ(parse({"--sample-rate", "1000"}, environment).options.sample_rate, "1000");
  EXPECT_EQ(parse({"--sample-rate=x"}).options.sample_rate, "x") << "judged by the sensor side";
  EXPECT_FALSE(parse({}).options.sample_rate) << "as fast as the machine allows";
  environment.sample_rate = "";
  EXPECT_FALSE(parse({}, environment).options.sample_rate) << "an empty variable asks for none";
  EXPECT_EQ(parse({"--sample-rate"}).problem, "\"--sample-rate\" needs a value");
}

}  // namespace
}  // namespace kestuvan
