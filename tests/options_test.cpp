/*
 * Checks how command-line words and KESTUVAN_ variables combine into one CommandLine, and that the
 * usage text and the man page agree with the option names. The parsing tests go through parse,
 * which takes the variables as plain values, so no test here sets one in the process. They compare
 * the request, the problem text, the settings and the origin recorded for a setting. The text
 * tests read usage_text and long_option_names directly, and one of them also opens the man page
 * source.
 */
#include "app/cli/options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sensors/sensor_setup.h"

namespace kestuvan {
namespace {

// Builds a writable argument list as main would get it, with the program name first. The strings
// end with the call, so the returned CommandLine must not point into them.
CommandLine parse(std::initializer_list<const char*> words,
                  const OptionEnvironment& environment = {}) {
  std::vector<std::string> texts{"kestuvan"};
  texts.insert(texts.end(), words.begin(), words.end());
  std::vector<char*> arguments;
  // Pointers are taken only once texts is complete: a later insertion could move the strings and
  // leave the pointers dangling.
  for (std::string& text : texts) arguments.push_back(text.data());
  return parse_command_line(arguments, environment);
}

TEST(Options, EachOptionTakesThePlaceOfItsVariable) {
  // Filled by position: sensor, display, log, realtime. Options has divisions between display and
  // log, so the two orders differ, and swapping fields of the same type would still compile.
  const OptionEnvironment environment{"simulated", "window", "/var/log/a.csv", "cpu:1"};
  // Case has to stay an aggregate. The array behind each initializer_list member then lives as
  // long as cases; with a constructor it would end with the declaration.
  struct Case {
    std::initializer_list<const char*> words;
    Options expected;
  };
  // An empty value counts as given: --divisions= yields an empty text where leaving the option out
  // yields nullopt, and an empty --log replaces the variable's path. A bare --realtime means "1"
  // and does not fall back to the variable's cpu:1.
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
  // The fourth field is realtime. Set but empty is treated like unset, unlike an option with an
  // empty value such as --divisions=.
  EXPECT_FALSE(parse({}, OptionEnvironment{{}, {}, {}, ""}).options.realtime)
      << "an empty KESTUVAN_REALTIME asks for nothing";
}

TEST(Options, HelpVersionAndMisuse) {
  struct Case {
    std::initializer_list<const char*> words;
    Request request;
    const char* problem;
  };
  // Help wins over a version asked for before it, but an unknown letter in the same word wins over
  // help, as -hx shows. --help=yes is refused with the whole word echoed, while -hx names only the
  // letter at fault.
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

// An option that means nothing without another is a misuse, whether the other is missing or
// asks for nothing; its variable stands in for it.
TEST(Options, AnMqttOptionWithoutTheBrokerIsAMisuse) {
  OptionEnvironment broker;
  broker.mqtt = "mqtt://127.0.0.1/lab";
  // A variable that is set but empty must count as no broker at all.
  OptionEnvironment empty_broker;
  empty_broker.mqtt = "";
  OptionEnvironment discovery_alone;
  discovery_alone.mqtt_discovery = "homeassistant";
  OptionEnvironment discovery_and_broker = broker;
  discovery_and_broker.mqtt_discovery = "homeassistant";
  struct Case {
    std::initializer_list<const char*> words;
    OptionEnvironment environment;
    Request request;
    const char* problem;
  };
  // The need is judged on the merged settings, not on the words alone: an empty --mqtt= switches
  // off the broker of the variable, and --mqtt-ca is then a misuse. Needs form a chain, since
  // removal needs discovery and discovery needs the broker; with --mqtt-discovery-remove and
  // --mqtt-discovery=ha but no broker, it is the second link that is reported. The message names
  // the source of the setting, so discovery from the environment is blamed on its variable. Help
  // is still given when the broker is missing.
  const Case cases[] = {
      {{"--mqtt-ca", "ca.pem"},
       {},
       Request::Misuse,
       "--mqtt-ca needs --mqtt or KESTUVAN_MQTT as well"},
      {{"--mqtt-password-file=pw"},
       {},
       Request::Misuse,
       "--mqtt-password-file needs --mqtt or KESTUVAN_MQTT as well"},
      {{"--mqtt-ca", "ca.pem"},
       empty_broker,
       Request::Misuse,
       "--mqtt-ca needs --mqtt or KESTUVAN_MQTT as well"},
      {{"--mqtt=", "--mqtt-ca", "ca.pem"},
       broker,
       Request::Misuse,
       "--mqtt-ca needs --mqtt or KESTUVAN_MQTT as well"},
      {{"--mqtt-ca", "ca.pem", "--mqtt", "mqtts://127.0.0.1/lab"}, {}, Request::Run, ""},
      {{"--mqtt-ca", "ca.pem", "--mqtt-password-file", "pw"}, broker, Request::Run, ""},
      {{"--mqtt-ca="}, {}, Request::Run, ""},  // asks for nothing
      {{"--mqtt-ca", "ca.pem", "--help"}, {}, Request::Help, ""},
      {{"--mqtt-discovery", "homeassistant"},
       {},
       Request::Misuse,
       "--mqtt-discovery needs --mqtt or KESTUVAN_MQTT as well"},
      {{},
       discovery_alone,
       Request::Misuse,
       "KESTUVAN_MQTT_DISCOVERY needs --mqtt or KESTUVAN_MQTT as well"},
      {{"--mqtt-discovery-remove"},
       broker,
       Request::Misuse,
       "--mqtt-discovery-remove needs --mqtt-discovery or KESTUVAN_MQTT_DISCOVERY as well"},
      {{"--mqtt-discovery-remove", "--mqtt-discovery=ha"},
       {},
       Request::Misuse,
       "--mqtt-discovery needs --mqtt or KESTUVAN_MQTT as well"},
      {{"--mqtt-discovery", "homeassistant"}, broker, Request::Run, ""},
      {{"--mqtt-discovery-remove"}, discovery_and_broker, Request::Run, ""},
  };
  for (const Case& c : cases) {
    const CommandLine line = parse(c.words, c.environment);
    EXPECT_EQ(line.request, c.request) << *c.words.begin();
    EXPECT_EQ(line.problem, c.problem);
  }
}

TEST(Options, DiscoveryTakesThePlaceOfItsVariableAndRemovalIsAFlag) {
  OptionEnvironment environment;
  environment.mqtt = "mqtt://127.0.0.1/lab";
  environment.mqtt_discovery = "homeassistant";
  const CommandLine from_variable = parse({}, environment);
  EXPECT_EQ(from_variable.exports.mqtt_discovery, "homeassistant");
  EXPECT_EQ(from_variable.origins.mqtt_discovery, "KESTUVAN_MQTT_DISCOVERY");
  EXPECT_FALSE(from_variable.exports.mqtt_discovery_remove);
  const CommandLine from_option =
      parse({"--mqtt-discovery", "ha", "--mqtt-discovery-remove"}, environment);
  EXPECT_EQ(from_option.exports.mqtt_discovery, "ha");
  EXPECT_EQ(from_option.origins.mqtt_discovery, "--mqtt-discovery");
  EXPECT_TRUE(from_option.exports.mqtt_discovery_remove);
  // A flag takes no value, so even a harmless one makes the whole word an unknown option.
  EXPECT_EQ(parse({"--mqtt-discovery-remove=yes"}, environment).problem,
            "unknown option \"--mqtt-discovery-remove=yes\"");
}

TEST(Options, AnOverlongArgumentIsEchoedCut) {
  const std::string long_option = "--" + std::string(100'000, 'z');
  const CommandLine line = parse({long_option.c_str()});
  EXPECT_EQ(line.request, Request::Misuse);
  // The bound covers the whole message, so the 100,000 letters must be cut and not just wrapped.
  EXPECT_LT(line.problem.size(), 200U) << line.problem;
}

TEST(Options, EachSettingNamesWhereItCameFrom) {
  // By position again, with sample rate, divisions, broker and metrics after the first four. Every
  // setting in the table below has a value here, so each option in from_options has a variable to
  // displace.
  const OptionEnvironment environment{
      "simulated", "window", "a.csv", "1", "500", "12", "mqtt://127.0.0.1/lab", "9100"};
  const CommandLine from_variables = parse({}, environment);
  // Only the origins are compared, so the values need not be usable ones; simulated:rpm=abc serves
  // as well as a real setting.
  const CommandLine from_options =
      parse({"--sensor=simulated:rpm=abc", "--display", "x", "--log=b.csv", "--realtime",
             "--sample-rate", "9", "--divisions=3", "--mqtt", "mqtt://127.0.0.1/b", "--metrics=1"},
            environment);
  // Two options over a full environment: an option changes the origin of its own setting and
  // leaves the others with their variables.
  const CommandLine some_options = parse({"--realtime=cpu:99", "--divisions", "0"}, environment);
  const struct {
    // A pointer to member lets one row read the same field from all three results.
    std::string SettingOrigins::*origin;
    const char* option;
    const char* variable;
    bool in_some;  // given as an option in `some_options`
  } cases[] = {
      {&SettingOrigins::sensor, "--sensor", "KESTUVAN_SENSOR", false},
      {&SettingOrigins::display, "--display", "KESTUVAN_DISPLAY", false},
      {&SettingOrigins::log, "--log", "KESTUVAN_LOG", false},
      {&SettingOrigins::realtime, "--realtime", "KESTUVAN_REALTIME", true},
      {&SettingOrigins::sample_rate, "--sample-rate", "KESTUVAN_SAMPLE_RATE", false},
      {&SettingOrigins::divisions, "--divisions", "KESTUVAN_DIVISIONS", true},
      {&SettingOrigins::mqtt, "--mqtt", "KESTUVAN_MQTT", false},
      {&SettingOrigins::metrics, "--metrics", "KESTUVAN_METRICS", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_variables.origins.*c.origin, c.variable);
    EXPECT_EQ(from_options.origins.*c.origin, c.option);
    EXPECT_EQ(some_options.origins.*c.origin, c.in_some ? c.option : c.variable);
  }
}

// Within the 80 columns the program asks for, each option of the table with its variable, and
// the sensor's forms taken from the sources table.
TEST(Options, TheHelpFitsIn80ColumnsAndNamesEveryOptionVariableAndSource) {
  const std::string usage(usage_text());
  std::istringstream lines(usage);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_LE(line.size(), 80U) << line;
    // A tab counts as one character in size() but can take up to eight columns, so it would defeat
    // the width check.
    EXPECT_EQ(line.find('\t'), std::string::npos) << line;
  }
  // Without a lower bound an empty usage text would pass the loop above with nothing checked.
  EXPECT_GT(count, 20);
  for (const std::string& name : long_option_names()) {
    // An option either starts its line after two blanks or follows its short form and a comma. In
    // the second case a blank or a line end must come next, so that a longer name with the same
    // beginning does not count.
    EXPECT_TRUE(usage.find("\n  " + name) != std::string::npos ||
                usage.find(", " + name + " ") != std::string::npos ||
                usage.find(", " + name + "\n") != std::string::npos)
        << name;
  }
  // The closing parenthesis keeps KESTUVAN_MQTT from being found inside KESTUVAN_MQTT_DISCOVERY,
  // and the line end fixes where the variable stands.
  for (const char* variable :
       {"(KESTUVAN_SENSOR)\n", "(KESTUVAN_DISPLAY)\n", "(KESTUVAN_DIVISIONS)\n", "(KESTUVAN_LOG)\n",
        "(KESTUVAN_REALTIME)\n", "(KESTUVAN_SAMPLE_RATE)\n", "(KESTUVAN_MQTT)\n",
        "(KESTUVAN_METRICS)\n", "(KESTUVAN_MQTT_DISCOVERY)\n"}) {
    EXPECT_NE(usage.find(variable), std::string::npos) << variable;
  }
  // The search is limited to the text between --sensor and --display, so a form mentioned
  // elsewhere in the help does not count. This relies on --display following --sensor. If --sensor
  // starts no line, substr throws and the test fails.
  const std::string sensor_help = usage.substr(usage.find("\n  --sensor"));
  for (const SensorSource& source : sensor_sources()) {
    EXPECT_NE(sensor_help.substr(0, sensor_help.find("\n  --display")).find(source.usage),
              std::string::npos)
        << source.usage;
  }
  EXPECT_NE(usage.find("only with --mqtt"), std::string::npos);
}

// The usage and the man page's synopsis name the options of the table, and only those.
TEST(Options, TheUsageAndTheManPageSynopsisListEveryOption) {
  const std::vector<std::string> names = long_option_names();
  const std::string usage(usage_text());
  // The synopsis is what comes before the first blank line and may itself span several lines.
  const std::string synopsis_line = usage.substr(0, usage.find("\n\n"));
  // The path is joined by literal concatenation, so KESTUVAN_SOURCE_DIR must be defined as a
  // string literal.
  std::ifstream page(KESTUVAN_SOURCE_DIR "/man/kestuvan.1.in");
  ASSERT_TRUE(page) << "no man page";
  const std::string text{std::istreambuf_iterator<char>(page), std::istreambuf_iterator<char>()};
  const std::size_t start = text.find(".Sh SYNOPSIS");
  // Starting one character further on keeps the search from finding the SYNOPSIS heading again. If
  // no section follows, end is npos and substr below stops at the end of the page.
  const std::size_t end = text.find(".Sh ", start + 1);
  ASSERT_NE(start, std::string::npos);
  const std::string synopsis = text.substr(start, end - start);
  std::set<std::string> in_page;
  // Matches a backslash and a hyphen, the escaped hyphen of the page source, then a name in small
  // letters and hyphens. From \-mqtt-ca the group takes mqtt-ca, and the two hyphens are put back
  // when it is stored.
  const std::regex flag(R"(\\-([a-z][a-z-]*))");
  // The iterator refers to synopsis and flag without copying them, so both must be named objects
  // that outlive the loop.
  for (auto it = std::sregex_iterator(synopsis.begin(), synopsis.end(), flag);
       it != std::sregex_iterator(); ++it) {
    in_page.insert("--" + (*it)[1].str());
  }
  // Comparing sets ignores order and repetition but fails both for an option the page lacks and
  // for one the program does not know.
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
  // The rate is carried as text and not parsed here, so a word that is no number still comes
  // through.
  EXPECT_EQ(parse({"--sample-rate=x"}).options.sample_rate, "x") << "judged by the sensor side";
  EXPECT_FALSE(parse({}).options.sample_rate) << "as fast as the machine allows";
  environment.sample_rate = "";
  EXPECT_FALSE(parse({}, environment).options.sample_rate) << "an empty variable asks for none";
  EXPECT_EQ(parse({"--sample-rate"}).problem, "\"--sample-rate\" needs a value");
}

}  // namespace
}  // namespace kestuvan
