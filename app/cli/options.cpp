#include "app/cli/options.h"

#include <getopt.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "platform/io/setting_text.h"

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
  std::string_view help;   // the help lines, each ending with '\n'
  void (*take)(CommandLine& line, const char* value);
  std::optional<std::string> OptionEnvironment::*from_environment;
  std::string SettingOrigins::*origin;
};

constexpr std::array OPTIONS{
    OptionEntry{"sensor", required_argument, 0, "S", "KESTUVAN_SENSOR",
                "where the samples come from: parport[:DEVICE] (the default,\n"
                "/dev/parport0), ioport[:ADDRESS], gpio:CHIP:DIRECTION,PULSE,\n"
                "serial:DEVICE:DIRECTION,PULSE, sigrok:DRIVER:DIRECTION,PULSE,\n"
                "recording:PATH, simulated[:OPTIONS], scripted:V,V,...\n",
                [](CommandLine& line, const char* value) { line.options.sensor = value; },
                &OptionEnvironment::sensor, &SettingOrigins::sensor},
    OptionEntry{"display", required_argument, 0, "D", "KESTUVAN_DISPLAY",
                "terminal (the default), window, window-fullscreen, or none for\n"
                "a run nobody watches\n",
                [](CommandLine& line, const char* value) { line.options.display = value; },
                &OptionEnvironment::display, &SettingOrigins::display},
    OptionEntry{"divisions", required_argument, 0, "N", "KESTUVAN_DIVISIONS",
                "type N and Enter at the first prompt; needed, and checked at\n"
                "once, with --display none where nobody can type\n",
                [](CommandLine& line, const char* value) { line.options.divisions = value; },
                &OptionEnvironment::divisions, nullptr},
    OptionEntry{"log", required_argument, 0, "PATH", "KESTUVAN_LOG",
                "append one CSV row per refresh to PATH\n",
                [](CommandLine& line, const char* value) { line.options.log = value; },
                &OptionEnvironment::log, &SettingOrigins::log},
    OptionEntry{"realtime", optional_argument, 0, "[=cpu:N]", "KESTUVAN_REALTIME",
                "run the sampling loop at real-time priority, on CPU N if given\n",
                [](CommandLine& line, const char* value) {
                  line.options.realtime = value == nullptr ? "1" : value;
                },
                &OptionEnvironment::realtime, &SettingOrigins::realtime},
    OptionEntry{"sample-rate", required_argument, 0, "HZ", "KESTUVAN_SAMPLE_RATE",
                "read a polled sensor at most HZ times a second, sleeping\n"
                "between reads; unset: as fast as the machine allows\n",
                [](CommandLine& line, const char* value) { line.options.sample_rate = value; },
                &OptionEnvironment::sample_rate, &SettingOrigins::sample_rate},
    OptionEntry{"mqtt", required_argument, 0, "URL", "KESTUVAN_MQTT",
                "publish each refresh to an MQTT broker, URL\n"
                "mqtt[s]://[USER@]HOST[:PORT]/TOPIC\n",
                [](CommandLine& line, const char* value) { line.exports.mqtt = value; },
                &OptionEnvironment::mqtt, nullptr},
    OptionEntry{"mqtt-ca", required_argument, 0, "FILE", nullptr,
                "the broker's CA certificates, in place of the system's\n",
                [](CommandLine& line, const char* value) { line.exports.mqtt_ca = value; }, nullptr,
                nullptr},
    OptionEntry{
        "mqtt-password-file", required_argument, 0, "FILE", nullptr,
        "the file holding the broker's password (or\n"
        "KESTUVAN_MQTT_PASSWORD); never the password itself\n",
        [](CommandLine& line, const char* value) { line.exports.mqtt_password_file = value; },
        nullptr, nullptr},
    OptionEntry{"metrics", required_argument, 0, "[HOST:]PORT", "KESTUVAN_METRICS",
                "serve Prometheus metrics at /metrics, on 127.0.0.1 unless a\n"
                "host is given\n",
                [](CommandLine& line, const char* value) { line.exports.metrics = value; },
                &OptionEnvironment::metrics, nullptr},
    OptionEntry{"help", no_argument, 'h', "", nullptr, "show this text and end\n",
                [](CommandLine& line, const char*) { line.request = Request::Help; }, nullptr,
                nullptr},
    OptionEntry{"version", no_argument, 'V', "", nullptr, "show the version and end\n",
                [](CommandLine& line, const char*) {
                  if (line.request != Request::Help) line.request = Request::Version;
                },
                nullptr, nullptr},
};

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

constexpr std::size_t USAGE_WIDTH = 80;
constexpr std::size_t HELP_COLUMN = 21;
constexpr std::size_t VARIABLE_COLUMN = 63;

std::string make_usage() {
  std::string text = "Usage: kestuvan";
  const std::size_t indent = text.size() + 1;
  std::size_t line_start = 0;
  for (const OptionEntry& entry : OPTIONS) {
    std::string word = "[--" + std::string(entry.name);
    if (!entry.value.empty())
      word += (entry.value.starts_with("[=") ? "" : " ") + std::string(entry.value);
    word += "]";
    if (text.size() - line_start + 1 + word.size() > USAGE_WIDTH) {
      text += "\n";
      line_start = text.size();
      text += std::string(indent - 1, ' ');
    }
    text += " " + word;
  }
  text +=
      "\n"
      "Counts the turns of the KESTUVAN rotor from its sensor on the parallel port and shows\n"
      "direction, speed, changes, turns and maxima once a second. At a refresh, r restarts\n"
      "and f closes.\n"
      "\n";
  for (const OptionEntry& entry : OPTIONS) {
    std::string term = "  ";
    if (entry.letter != 0) term += std::string("-") + entry.letter + ", ";
    term += "--" + std::string(entry.name);
    if (!entry.value.empty())
      term += (entry.value.starts_with("[=") ? "" : " ") + std::string(entry.value);
    std::string_view help = entry.help;
    // A term too long for its column stands on a line of its own.
    if (term.size() >= HELP_COLUMN) {
      text += term + "\n";
      term.clear();
    }
    std::string line = term + std::string(HELP_COLUMN - term.size(), ' ');
    for (std::size_t end = help.find('\n'); end != std::string_view::npos; end = help.find('\n')) {
      line += help.substr(0, end);
      help.remove_prefix(end + 1);
      if (help.empty()) break;
      text += line + "\n";
      line = std::string(HELP_COLUMN, ' ');
    }
    if (entry.variable != nullptr) {
      if (line.size() >= VARIABLE_COLUMN) {
        text += line + "\n";
        line.clear();
      }
      line += std::string(VARIABLE_COLUMN - line.size(), ' ') + "(" + entry.variable + ")";
    }
    text += line + "\n";
  }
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
  // An empty variable asks for nothing, as one not set.
  for (const OptionEntry& entry : OPTIONS) {
    if (entry.from_environment == nullptr) continue;
    const std::optional<std::string>& value = environment.*entry.from_environment;
    if (value && !value->empty()) entry.take(line, value->c_str());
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
    if (entry.origin != nullptr) line.origins.*entry.origin = "--" + std::string(entry.name);
  }
  if (optind < count) {
    return misuse("no arguments are taken besides the options, found " +
                  quoted_setting(vector[static_cast<std::size_t>(optind)]));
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
