#include "app/cli/options.h"

#include <getopt.h>

#include <array>
#include <cstdlib>
#include <vector>

namespace kestuvan {
namespace {

enum OptionCode : int {
  SENSOR = 256,
  DISPLAY,
  DIVISIONS,
  LOG,
  REALTIME,
  // Exports.
  MQTT,
  MQTT_CA,
  MQTT_PASSWORD_FILE,
  METRICS,
};

constexpr std::array<option, 12> LONG_OPTIONS{{
    {"sensor", required_argument, nullptr, SENSOR},
    {"display", required_argument, nullptr, DISPLAY},
    {"divisions", required_argument, nullptr, DIVISIONS},
    {"log", required_argument, nullptr, LOG},
    {"realtime", optional_argument, nullptr, REALTIME},
    // Exports.
    {"mqtt", required_argument, nullptr, MQTT},
    {"mqtt-ca", required_argument, nullptr, MQTT_CA},
    {"mqtt-password-file", required_argument, nullptr, MQTT_PASSWORD_FILE},
    {"metrics", required_argument, nullptr, METRICS},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
}};

constexpr std::string_view USAGE =
    "Usage: kestuvan [--sensor S] [--display D] [--divisions N] [--log PATH]\n"
    "                [--realtime[=cpu:N]] [--mqtt URL [--mqtt-ca FILE]\n"
    "                [--mqtt-password-file FILE]] [--metrics [HOST:]PORT] [--help] [--version]\n"
    "Counts the turns of the KESTUVAN rotor from its sensor on the parallel port and shows\n"
    "direction, speed, changes, turns and maxima once a second. At a refresh, r restarts\n"
    "and f closes.\n"
    "\n"
    "  --sensor S         where the samples come from: parport[:DEVICE] (the default,\n"
    "                     /dev/parport0), ioport[:ADDRESS], gpio:CHIP:DIRECTION,PULSE,\n"
    "                     serial:DEVICE:DIRECTION,PULSE, simulated[:OPTIONS],\n"
    "                     scripted:V,V,...                          (KESTUVAN_SENSOR)\n"
    "  --display D        terminal (the default), window, window-fullscreen, or none for\n"
    "                     a run nobody watches                      (KESTUVAN_DISPLAY)\n"
    "  --divisions N      type N and Enter at the first prompt      (KESTUVAN_DIVISIONS)\n"
    "  --log PATH         append one CSV row per refresh to PATH    (KESTUVAN_LOG)\n"
    "  --realtime[=cpu:N] run the sampling loop at real-time priority, on CPU N if given\n"
    "                                                               (KESTUVAN_REALTIME)\n"
    "  --mqtt URL         publish each refresh to an MQTT broker, URL\n"
    "                     mqtt[s]://[USER@]HOST[:PORT]/TOPIC         (KESTUVAN_MQTT)\n"
    "  --mqtt-ca FILE     the broker's CA certificates, in place of the system's\n"
    "  --mqtt-password-file FILE\n"
    "                     the broker's password's file          (KESTUVAN_MQTT_PASSWORD)\n"
    "  --metrics [HOST:]PORT\n"
    "                     serve Prometheus metrics at /metrics, on 127.0.0.1 unless a\n"
    "                     host is given                             (KESTUVAN_METRICS)\n"
    "  -h, --help         show this text and end\n"
    "  -V, --version      show the version and end\n"
    "\n"
    "An option takes the place of its environment variable. See kestuvan(1).\n";

CommandLine misuse(std::string problem) {
  CommandLine line;
  line.request = Request::Misuse;
  line.problem = std::move(problem);
  return line;
}

// The option getopt_long has just refused: a short one by its letter (it may stand in a group
// such as -hx), a long one as it was written.
std::string option_named(const std::vector<char*>& vector, int next) {
  const std::string_view written = vector[static_cast<std::size_t>(next) - 1];
  if (written.starts_with("--") || optopt <= 0 || optopt >= SENSOR) return std::string(written);
  return std::string("-") + static_cast<char>(optopt);
}

}  // namespace

std::string_view usage_text() { return USAGE; }

CommandLine parse_command_line(std::span<char* const> arguments,
                               const OptionEnvironment& environment,
                               const ExportEnvironment& export_environment) {
  CommandLine line;
  Options& options = line.options;
  options.sensor = environment.sensor.value_or("");
  options.display = environment.display.value_or("");
  options.log = environment.log.value_or("");
  options.realtime = environment.realtime;
  if (options.realtime && options.realtime->empty()) options.realtime.reset();
  // Exports and the unattended start.
  ExportOptions& exports = line.exports;
  if (export_environment.divisions && !export_environment.divisions->empty()) {
    options.divisions = export_environment.divisions;
  }
  exports.mqtt = export_environment.mqtt.value_or("");
  exports.metrics = export_environment.metrics.value_or("");

  // getopt_long may permute the vector it is given, so it works on a copy.
  std::vector<char*> vector(arguments.begin(), arguments.end());
  vector.push_back(nullptr);
  const int count = static_cast<int>(arguments.size());
  optind = 0;  // glibc: start again from the first argument, with its state reset
  opterr = 0;
  for (;;) {
    const int code = getopt_long(count, vector.data(), ":hV", LONG_OPTIONS.data(), nullptr);
    if (code == -1) break;
    switch (code) {
      case SENSOR:
        options.sensor = optarg;
        break;
      case DISPLAY:
        options.display = optarg;
        break;
      case DIVISIONS:
        options.divisions = optarg;
        break;
      case LOG:
        options.log = optarg;
        break;
      case REALTIME:
        options.realtime = optarg == nullptr ? "1" : optarg;
        break;
      // Exports.
      case MQTT:
        exports.mqtt = optarg;
        break;
      case MQTT_CA:
        exports.mqtt_ca = optarg;
        break;
      case MQTT_PASSWORD_FILE:
        exports.mqtt_password_file = optarg;
        break;
      case METRICS:
        exports.metrics = optarg;
        break;
      case 'h':
        line.request = Request::Help;
        break;
      case 'V':
        if (line.request != Request::Help) line.request = Request::Version;
        break;
      case ':':
        return misuse(option_named(vector, optind) + " needs a value");
      default:
        return misuse("unknown option " + option_named(vector, optind));
    }
  }
  if (optind < count) {
    return misuse("no arguments are taken besides the options, found " +
                  std::string(vector[static_cast<std::size_t>(optind)]));
  }
  return line;
}

OptionEnvironment environment_of_process() {
  const auto variable = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  return OptionEnvironment{variable("KESTUVAN_SENSOR"), variable("KESTUVAN_DISPLAY"),
                           variable("KESTUVAN_LOG"), variable("KESTUVAN_REALTIME")};
}

ExportEnvironment export_environment_of_process() {
  const auto variable = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  return ExportEnvironment{variable("KESTUVAN_DIVISIONS"), variable("KESTUVAN_MQTT"),
                           variable("KESTUVAN_METRICS")};
}

}  // namespace kestuvan
