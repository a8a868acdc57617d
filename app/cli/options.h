#pragma once
// The command line of kestuvan and the environment variables it takes the place of: each option
// wins over its variable. Pure over its inputs (the argument vector and the variables' values).

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestuvan {

// The variables' values; nullopt where a variable is not set.
struct OptionEnvironment {
  std::optional<std::string> sensor;                      // KESTUVAN_SENSOR
  std::optional<std::string> display;                     // KESTUVAN_DISPLAY
  std::optional<std::string> log;                         // KESTUVAN_LOG
  std::optional<std::string> realtime;                    // KESTUVAN_REALTIME
  std::optional<std::string> sample_rate = std::nullopt;  // KESTUVAN_SAMPLE_RATE
  std::optional<std::string> divisions = std::nullopt;    // KESTUVAN_DIVISIONS
  std::optional<std::string> mqtt = std::nullopt;         // KESTUVAN_MQTT
  std::optional<std::string> metrics = std::nullopt;      // KESTUVAN_METRICS
  // KESTUVAN_MQTT_DISCOVERY
  std::optional<std::string> mqtt_discovery = std::nullopt;
};

// Exports: empty where not asked for.
struct ExportOptions {
  std::string mqtt;                // the broker's URL
  std::string mqtt_ca;             // a CA file in place of the system's store
  std::string mqtt_password_file;  // the password's file; never the password itself
  std::string mqtt_discovery;      // Home Assistant's discovery prefix
  std::string metrics;             // [HOST:]PORT of the Prometheus endpoint
  // Remove the discovered entities and end.
  bool mqtt_discovery_remove = false;
};

// What the run is to use; each text is handed on unchanged to what reads it.
struct Options {
  std::string sensor;                    // the sensor setting; empty is the default port
  std::string display;                   // terminal, window, window-fullscreen or none
  std::optional<std::string> divisions;  // typed ahead at start, with Enter
  std::string log;                       // empty: no log
  std::optional<std::string> realtime;   // "1" for --realtime alone, else its value
  // Reads a second; none: as fast as the machine allows.
  std::optional<std::string> sample_rate = std::nullopt;
};

enum class Request : unsigned char { Run, Help, Version, Misuse };

// Where each setting came from, to name it in its messages: its option or its variable.
struct SettingOrigins {
  std::string sensor = "KESTUVAN_SENSOR";
  std::string display = "KESTUVAN_DISPLAY";
  std::string log = "KESTUVAN_LOG";
  std::string realtime = "KESTUVAN_REALTIME";
  std::string sample_rate = "KESTUVAN_SAMPLE_RATE";
  std::string divisions = "KESTUVAN_DIVISIONS";
  std::string mqtt = "KESTUVAN_MQTT";
  std::string metrics = "KESTUVAN_METRICS";
  std::string mqtt_discovery = "KESTUVAN_MQTT_DISCOVERY";
};

struct CommandLine {
  Request request = Request::Run;
  Options options;
  SettingOrigins origins;
  ExportOptions exports;
  // For Misuse: what was wrong, e.g. "unknown option \"--frobnicate\"" or "--mqtt-ca needs
  // --mqtt or KESTUVAN_MQTT as well" (the option that needs another named as it was given).
  std::string problem;
};

// `arguments` as main receives them, the program's name first.
CommandLine parse_command_line(std::span<char* const> arguments,
                               const OptionEnvironment& environment);

OptionEnvironment environment_of_process();

// The usage, for --help on standard output and after a misuse on standard error.
std::string_view usage_text();

// The long options, "--sensor" first, in the order of the usage.
std::vector<std::string> long_option_names();

}  // namespace kestuvan
