#include "app/cli/options.h"

#include <getopt.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "platform/io/setting_text.h"
#include "platform/sensors/sensor_setup.h"

namespace kestuvan {
namespace {

// One option: its spelling, its variable, its help and what it sets. getopt's list, the usage
// and the origins of the settings all come from OPTIONS.
struct OptionEntry {
  const char* name;
  int argument;            // no_argument, required_argument or optional_argument
  char letter;             // the short form, or 0
  std::string_view value;  // the value's name in the usage; "[=...]" when optional
  const char* variable;    // the environment variable it takes the place of, or nullptr
  std::string_view help;   // one paragraph, wrapped to the usage's width
  void (*take)(CommandLine& line, const char* value);
  std::optional<std::string> OptionEnvironment::*from_environment;
  std::string SettingOrigins::*origin;
  const char* needs = nullptr;           // the option without which it means nothing, e.g. "mqtt"
  std::string (*more_help)() = nullptr;  // what the help adds from elsewhere, e.g. a table
};

constexpr std::array OPTIONS{
    OptionEntry{"sensor", required_argument, 0, "S", "KESTUVAN_SENSOR",
                "where the samples come from:",
                [](CommandLine& line, const char* value) { line.options.sensor = value; },
                &OptionEnvironment::sensor, &SettingOrigins::sensor, nullptr, sensor_usages},
    OptionEntry{"display", required_argument, 0, "D", "KESTUVAN_DISPLAY",
                "terminal (the default), window, window-fullscreen, or none for a run nobody "
                "watches",
                [](CommandLine& line, const char* value) { line.options.display = value; },
                &OptionEnvironment::display, &SettingOrigins::display},
    OptionEntry{"divisions", required_argument, 0, "N", "KESTUVAN_DIVISIONS",
                "type N and Enter at the first prompt; needed, and checked at once, with "
                "--display none where nobody can type",
                [](CommandLine& line, const char* value) { line.options.divisions = value; },
                &OptionEnvironment::divisions, &SettingOrigins::divisions},
    OptionEntry{"log", required_argument, 0, "PATH", "KESTUVAN_LOG",
                "append one CSV row per refresh to PATH",
                [](CommandLine& line, const char* value) { line.options.log = value; },
                &OptionEnvironment::log, &SettingOrigins::log},
    OptionEntry{"realtime", optional_argument, 0, "[=cpu:N]", "KESTUVAN_REALTIME",
                "run the sampling loop at real-time priority, on CPU N if given",
                [](CommandLine& line, const char* value) {
                  line.options.realtime = value == nullptr ? "1" : value;
                },
                &OptionEnvironment::realtime, &SettingOrigins::realtime},
    OptionEntry{"sample-rate", required_argument, 0, "HZ", "KESTUVAN_SAMPLE_RATE",
                "read a polled sensor at most HZ times a second, sleeping between reads; "
                "unset: as fast as the machine allows",
                [](CommandLine& line, const char* value) { line.options.sample_rate = value; },
                &OptionEnvironment::sample_rate, &SettingOrigins::sample_rate},
    OptionEntry{"mqtt", required_argument, 0, "URL", "KESTUVAN_MQTT",
                "publish each refresh to an MQTT broker, URL "
                "mqtt[s]://[USER@]HOST[:PORT]/TOPIC",
                [](CommandLine& line, const char* value) { line.exports.mqtt = value; },
                &OptionEnvironment::mqtt, &SettingOrigins::mqtt},
    OptionEntry{"mqtt-ca", required_argument, 0, "FILE", nullptr,
                "the broker's CA certificates, in place of the system's",
                [](CommandLine& line, const char* value) { line.exports.mqtt_ca = value; }, nullptr,
                nullptr, "mqtt"},
    OptionEntry{
        "mqtt-password-file", required_argument, 0, "FILE", nullptr,
        "the file holding the broker's password (or KESTUVAN_MQTT_PASSWORD); never the "
        "password itself",
        [](CommandLine& line, const char* value) { line.exports.mqtt_password_file = value; },
        nullptr, nullptr, "mqtt"},
    OptionEntry{"mqtt-discovery", required_argument, 0, "PREFIX", "KESTUVAN_MQTT_DISCOVERY",
                "announce the rotor's sensors to Home Assistant under its discovery prefix, "
                "usually homeassistant",
                [](CommandLine& line, const char* value) { line.exports.mqtt_discovery = value; },
                &OptionEnvironment::mqtt_discovery, &SettingOrigins::mqtt_discovery, "mqtt"},
    OptionEntry{"mqtt-discovery-remove", no_argument, 0, "", nullptr,
                "remove the rotor's sensors from Home Assistant and end, opening no sensor",
                [](CommandLine& line, const char*) { line.exports.mqtt_discovery_remove = true; },
                nullptr, nullptr, "mqtt-discovery"},
    OptionEntry{"metrics", required_argument, 0, "[HOST:]PORT", "KESTUVAN_METRICS",
                "serve Prometheus metrics at /metrics, on 127.0.0.1 unless a host is given",
                [](CommandLine& line, const char* value) { line.exports.metrics = value; },
                &OptionEnvironment::metrics, &SettingOrigins::metrics},
    OptionEntry{"help", no_argument, 'h', "", nullptr, "show this text and end",
                [](CommandLine& line, const char*) { line.request = Request::Help; }, nullptr,
                nullptr},
    OptionEntry{"version", no_argument, 'V', "", nullptr, "show the version and end",
                [](CommandLine& line, const char*) {
                  if (line.request != Request::Help) line.request = Request::Version;
                },
                nullptr, nullptr},
};

// The index of the option spelled `name`; OPTIONS.size() when there is none.
constexpr std::size_t index_of(std::string_view name) {
  std::size_t index = 0;
  while (index < OPTIONS.size() && OPTIONS[index].name != name) ++index;
  return index;
}

constexpr bool every_needed_option_exists() {
  for (const OptionEntry& entry : OPTIONS) {
    if (entry.needs != nullptr && index_of(entry.needs) == OPTIONS.size()) return false;
  }
  return true;
}
static_assert(every_needed_option_exists(), "an option needs one that is not in OPTIONS");

// getopt_long's code for OPTIONS[i] when it has no letter; past every byte.
constexpr int FIRST_CODE = 256;

int code_of(std::size_t index) {
  return OPTIONS[index].letter != 0 ? OPTIONS[index].letter : FIRST_CODE + static_cast<int>(index);
}

std::vector<option> long_options() {
  std::vector<option> list;
  list.reserve(OPTIONS.size() + 1);
  for (std::size_t i = 0; i < OPTIONS.size(); ++i) {
    list.push_back(option{OPTIONS[i].name, OPTIONS[i].argument, nullptr, code_of(i)});
  }
  list.push_back(option{nullptr, 0, nullptr, 0});
  return list;
}

std::string short_options() {
  std::string list = ":";  // ':' for a missing value, apart from an unknown option
  for (const OptionEntry& entry : OPTIONS) {
    if (entry.letter != 0) list += entry.letter;
  }
  return list;
}

// Within the 80 columns the program asks for, with one to spare: some terminals wrap at the
// 80th.
constexpr std::size_t USAGE_WIDTH = 79;
constexpr std::size_t HELP_COLUMN = 21;

// `text`'s words (split at spaces and line ends) in lines of at most `width` columns; a word
// longer than that stands alone.
std::vector<std::string> wrapped(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  while (!text.empty()) {
    const std::size_t end = text.find_first_of(" \n");
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (word.empty()) continue;
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(std::move(line));
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

std::string option_term(const OptionEntry& entry) {
  std::string term = "--" + std::string(entry.name);
  if (!entry.value.empty())
    term += (entry.value.starts_with("[=") ? "" : " ") + std::string(entry.value);
  return term;
}

// One option's help: its term, the paragraph in a column beside it, and its variable at the
// right margin of the last line, or of a line of its own where that one is full.
std::string option_help(const OptionEntry& entry) {
  std::string term = "  ";
  if (entry.letter != 0) term += std::string("-") + entry.letter + ", ";
  term += option_term(entry);
  std::string paragraph(entry.help);
  if (entry.more_help != nullptr) paragraph += " " + entry.more_help();
  if (entry.needs != nullptr) paragraph += std::string("; only with --") + entry.needs;
  std::vector<std::string> lines;
  // A term too long for its column stands on a line of its own.
  if (term.size() >= HELP_COLUMN) {
    lines.push_back(term);
    term.clear();
  }
  for (const std::string& words : wrapped(paragraph, USAGE_WIDTH - HELP_COLUMN)) {
    term.resize(HELP_COLUMN, ' ');
    lines.push_back(term + words);
    term.clear();
  }
  if (lines.empty()) lines.push_back(term);
  if (entry.variable != nullptr) {
    const std::string variable = "(" + std::string(entry.variable) + ")";
    if (lines.back().size() + 2 + variable.size() > USAGE_WIDTH) lines.emplace_back();
    std::string& last = lines.back();
    last.append(USAGE_WIDTH - last.size() - variable.size(), ' ').append(variable);
  }
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::string make_usage() {
  std::string text = "Usage: kestuvan";
  const std::size_t indent = text.size() + 1;
  std::size_t line_start = 0;
  for (const OptionEntry& entry : OPTIONS) {
    const std::string word = "[" + option_term(entry) + "]";
    if (text.size() - line_start + 1 + word.size() > USAGE_WIDTH) {
      text += "\n";
      line_start = text.size();
      text += std::string(indent - 1, ' ');
    }
    text += " " + word;
  }
  text += "\n";
  for (const std::string& line :
       wrapped("Counts the turns of the KESTUVAN rotor from its sensor on the parallel port and "
               "shows direction, speed, changes, turns and maxima once a second. At a refresh, "
               "r restarts and f closes.",
               USAGE_WIDTH)) {
    text += line + "\n";
  }
  text += "\n";
  for (const OptionEntry& entry : OPTIONS) text += option_help(entry);
  text += "\nAn option takes the place of its environment variable. See kestuvan(1).\n";
  return text;
}

CommandLine misuse(std::string problem) {
  CommandLine line;
  line.request = Request::Misuse;
  line.problem = std::move(problem);
  return line;
}

// The option getopt_long has just refused, quoted: a short one by its letter (it may stand in
// a group such as -hx), a long one as it was written.
std::string option_named(const std::vector<char*>& vector, int next) {
  const std::string_view written = vector[static_cast<std::size_t>(next) - 1];
  if (written.starts_with("--") || optopt <= 0 || optopt >= FIRST_CODE) {
    return quoted_setting(written);
  }
  return quoted_setting(std::string("-") + static_cast<char>(optopt));
}

}  // namespace

std::string_view usage_text() {
  static const std::string usage = make_usage();
  return usage;
}

std::vector<std::string> long_option_names() {
  std::vector<std::string> names;
  names.reserve(OPTIONS.size());
  for (const OptionEntry& entry : OPTIONS) names.push_back("--" + std::string(entry.name));
  return names;
}

CommandLine parse_command_line(std::span<char* const> arguments,
                               const OptionEnvironment& environment) {
  CommandLine line;
  // Whether each option asks for something: an empty value asks for nothing, as one not set.
  std::array<bool, OPTIONS.size()> asked{};
  for (std::size_t i = 0; i < OPTIONS.size(); ++i) {
    const OptionEntry& entry = OPTIONS[i];
    if (entry.from_environment == nullptr) continue;
    const std::optional<std::string>& value = environment.*entry.from_environment;
    if (value && !value->empty()) {
      entry.take(line, value->c_str());
      asked[i] = true;
    }
  }

  // getopt_long may permute the vector it is given, so it works on a copy.
  std::vector<char*> vector(arguments.begin(), arguments.end());
  vector.push_back(nullptr);
  const int count = static_cast<int>(arguments.size());
  const std::vector<option> list = long_options();
  const std::string letters = short_options();
  optind = 0;  // glibc: start again from the first argument, with its state reset
  opterr = 0;  // its messages echo the argument raw; ours quote it
  for (;;) {
    const int code = getopt_long(count, vector.data(), letters.c_str(), list.data(), nullptr);
    if (code == -1) break;
    if (code == ':') return misuse(option_named(vector, optind) + " needs a value");
    std::size_t index = 0;
    while (index < OPTIONS.size() && code_of(index) != code) ++index;
    if (index == OPTIONS.size()) return misuse("unknown option " + option_named(vector, optind));
    const OptionEntry& entry = OPTIONS[index];
    entry.take(line, optarg);
    asked[index] = optarg == nullptr || *optarg != '\0';
    if (entry.origin != nullptr) line.origins.*entry.origin = "--" + std::string(entry.name);
  }
  if (optind < count) {
    return misuse("no arguments are taken besides the options, found " +
                  quoted_setting(vector[static_cast<std::size_t>(optind)]));
  }
  if (line.request != Request::Run) return line;
  // An option that means nothing without another would be dropped without a word.
  for (std::size_t i = 0; i < OPTIONS.size(); ++i) {
    if (!asked[i] || OPTIONS[i].needs == nullptr) continue;
    const std::size_t needed = index_of(OPTIONS[i].needs);
    if (asked[needed]) continue;
    const std::string named = OPTIONS[i].origin != nullptr ? line.origins.*OPTIONS[i].origin
                                                           : "--" + std::string(OPTIONS[i].name);
    std::string problem = named + " needs --" + OPTIONS[i].needs;
    if (OPTIONS[needed].variable != nullptr)
      problem += std::string(" or ") + OPTIONS[needed].variable;
    return misuse(problem + " as well");
  }
  return line;
}

OptionEnvironment environment_of_process() {
  OptionEnvironment environment;
  for (const OptionEntry& entry : OPTIONS) {
    if (entry.variable == nullptr) continue;
    if (const char* value = std::getenv(entry.variable)) {
      environment.*entry.from_environment = std::string(value);
    }
  }
  return environment;
}

}  // namespace kestuvan
