// kestuvan-scenario [--sensor simulated[:OPTIONS]] SCRIPT: the whole program on scripted
// substitute devices; the transcript goes to standard output.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "app/scenario/scenario.h"
#include "app/scenario/script.h"
#include "platform/sensors/setting_items.h"
#include "platform/sensors/simulated_sensor.h"

namespace {

// Returned by main for a wrong command line and for a script that cannot be read or parsed. A run
// that starts ends with status 0 in Scenario::finish.
constexpr int BAD_SCRIPT = 2;
constexpr std::string_view USAGE =
    "usage: kestuvan-scenario [--sensor simulated[:OPTIONS]] SCRIPT (a file, or - for standard "
    "input)\n";

// The rotor of `--sensor simulated[:OPTIONS]`, as kestuvan reads that setting.
std::optional<kestuvan::SimulatedRotor> simulated_rotor(std::string_view setting) {
  constexpr std::string_view KIND = "simulated";
  // The size test comes before the index, so a bare "simulated" passes without reading beyond its
  // end, while "simulatedX" is refused because a ':' has to follow the word.
  if (!setting.starts_with(KIND) || (setting.size() > KIND.size() && setting[KIND.size()] != ':')) {
    std::cerr << "kestuvan-scenario: --sensor " << setting
              << ": only simulated[:OPTIONS] runs on the runner's clock\n";
    return std::nullopt;
  }
  // Drops the word and its colon, 10 characters. A bare "simulated" has only 9, and the minimum
  // keeps remove_prefix within the view and leaves empty options.
  setting.remove_prefix(std::min(setting.size(), KIND.size() + 1));
  try {
    return kestuvan::parse_simulated_setting(setting).rotor;
  } catch (const kestuvan::SettingProblem& problem) {
    std::cerr << "kestuvan-scenario: --sensor simulated: " << problem.what() << "\n";
    return std::nullopt;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<kestuvan::SimulatedRotor> rotor;
  // Only the four-argument form starting with --sensor sets a rotor. Four arguments with another
  // first word fall through to the usage text.
  if (argc == 4 && std::string_view(argv[1]) == "--sensor") {
    rotor = simulated_rotor(argv[2]);
    if (!rotor) return BAD_SCRIPT;
  } else if (argc != 2) {
    std::cerr << USAGE;
    return BAD_SCRIPT;
  }
  const std::string path = argv[argc - 1];
  std::string text;
  if (path == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    if (std::cin.bad()) {
      std::cerr << "kestuvan-scenario: cannot read the script from standard input\n";
      return BAD_SCRIPT;
    }
  } else {
    std::error_code error;
    std::ifstream file(path, std::ios::binary);
    // On some systems a directory opens as a stream and fails only when read, so it is refused
    // here. The error_code overload keeps the check from throwing.
    if (!file || std::filesystem::is_directory(path, error)) {
      std::cerr << "kestuvan-scenario: cannot open " << path << "\n";
      return BAD_SCRIPT;
    }
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad()) {
      std::cerr << "kestuvan-scenario: cannot read " << path << "\n";
      return BAD_SCRIPT;
    }
    text = std::move(content).str();
  }
  kestuvan::ScriptParse parse = kestuvan::parse_script(text);
  if (parse.error) {
    std::cerr << "kestuvan-scenario: " << (path == "-" ? "standard input" : path) << " line "
              << parse.error->line << ": " << parse.error->message << "\n";
    return BAD_SCRIPT;
  }
  if (rotor) {
    // The rotor gives every read: a scripted sample would have no meaning.
    for (const kestuvan::Directive& directive : parse.script.run) {
      if (directive.kind == kestuvan::DirectiveKind::Sample) {
        std::cerr << "kestuvan-scenario: " << (path == "-" ? "standard input" : path) << " line "
                  << directive.line << ": no sample directive with --sensor simulated\n";
        return BAD_SCRIPT;
      }
    }
  }
  // The run ends through std::exit, which flushes stdout, so the buffer has static storage to last
  // until then. setvbuf has to come before the first output on the stream.
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  kestuvan::run_scenario(std::move(parse.script), stdout, rotor);
}
