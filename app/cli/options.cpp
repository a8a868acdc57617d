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
  SAMPLE_RATE,
};

constexpr std::array<option, 9> LONG_OPTIONS{{
    {"sensor", required_argument, nullptr, SENSOR},
    {"display", required_argument, nullptr, DISPLAY},
    {"divisions", required_argument, nullptr, DIVISIONS},
    {"log", required_argument, nullptr, LOG},
    {"realtime", optional_argument, nullptr, REALTIME},
    {"sample-rate", required_argument, nullptr, SAMPLE_RATE},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
}};

constexpr std::string_view USAGE =
    "Usage: kestuvan [--sensor S] [--display D] [--divisions N] [--log PATH]\n"
    "                [--realtime[=cpu:N]] [--sample-rate HZ] [--help] [--version]\n"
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
    "  --divisions N      type N and Enter at the first prompt\n"
    "  --log PATH         append one CSV row per refresh to PATH    (KESTUVAN_LOG)\n"
    "  --realtime[=cpu:N] run the sampling loop at real-time priority, on CPU N if given\n"
    "                                                               (KESTUVAN_REALTIME)\n"
    "  --sample-rate HZ   read a polled sensor at most HZ times a second, sleeping between\n"
    "                     reads; unset: as fast as the machine allows (KESTUVAN_SAMPLE_RATE)\n"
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
                               const OptionEnvironment& environment) {
  CommandLine line;
  Options& options = line.options;
  options.sensor = environment.sensor.value_or("");
  options.display = environment.display.value_or("");
  options.log = environment.log.value_or("");
  options.realtime = environment.realtime;
  if (options.realtime && options.realtime->empty()) options.realtime.reset();
  // The cap on the sampling rate: an empty variable asks for none.
  options.sample_rate = environment.sample_rate;
  if (options.sample_rate && options.sample_rate->empty()) options.sample_rate.reset();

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
      case SAMPLE_RATE:
        options.sample_rate = optarg;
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
                           variable("KESTUVAN_LOG"), variable("KESTUVAN_REALTIME"),
                           variable("KESTUVAN_SAMPLE_RATE")};
}

}  // namespace kestuvan
