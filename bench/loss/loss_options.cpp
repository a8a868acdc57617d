/*
 * Turns the command line of the loss benchmark into a request, its options and, for a misuse, a
 * message. One pass over the arguments fills the result, which starts with the defaults; the first
 * argument that can't be accepted ends the pass with a fresh misuse result, so nothing parsed
 * before it is kept. A help request doesn't end the pass, so a bad argument after it still gives a
 * misuse.
 */
#include "bench/loss/loss_options.h"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>

namespace kestuvan {
namespace {

// The refusal message in the parser and the usage text spell these names out again, so a new mode
// must be added there too.
constexpr std::array<std::string_view, 4> MODES = {"normal", "realtime", "realtime-other",
                                                   "realtime-fifo"};

constexpr std::string_view USAGE =
    "Usage: kestuvan-loss [--seconds T] [--modes M,M,...] [RATE...]\n"
    "Runs the acquisition loop against a simulated rotor for T seconds (default 10) per rate of\n"
    "pulse-line changes a second (default 1000 10000 100000 1000000) and mode, beside a bare\n"
    "loop of sensor reads on another CPU, and prints one Markdown row each: changes made,\n"
    "counted and lost, reads a second, gaps, and the intervals the monitor marked.\n"
    "\n"
    "  --seconds T       seconds per row, above 0\n"
    "  --modes M,M,...   of normal, realtime (as --realtime takes it up), realtime-other and\n"
    "                    realtime-fifo (the sampling thread under SCHED_OTHER or SCHED_FIFO);\n"
    "                    one real-time mode a run (default normal,realtime)\n"
    "  -h, --help        show this text and end\n"
    "\n"
    "Exit status: 0 when no interval that lost changes was left unmarked, 1 otherwise, 2 for a\n"
    "wrong command line.\n";

std::optional<double> positive_number(std::string_view text) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed: "10x" stops at the x and is refused. from_chars also accepts
  // "inf" and "nan", hence the finiteness test.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value) || !(value > 0.0)) {
    return std::nullopt;
  }
  return value;
}

LossCommandLine misuse(std::string problem) {
  LossCommandLine line;
  line.request = LossRequest::Misuse;
  line.problem = std::move(problem);
  return line;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

std::string_view loss_usage() { return USAGE; }

LossCommandLine parse_loss_arguments(std::span<const std::string_view> arguments) {
  LossCommandLine line;
  LossOptions& options = line.options;
  std::vector<double> rates;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "-h" || argument == "--help") {
      line.request = LossRequest::Help;
      continue;
    }
    // A negative rate such as "-5" doesn't get here as a number; it is refused below as an unknown
    // option.
    if (!argument.starts_with("-")) {
      const std::optional<double> rate = positive_number(argument);
      if (!rate) return misuse("the rate " + quoted(argument) + " is not a number above 0");
      rates.push_back(*rate);
      continue;
    }
    // --NAME=VALUE or --NAME VALUE.
    const std::size_t equals = argument.find('=');
    // Without an equals sign, find gives npos and substr takes the whole argument as the name.
    const std::string_view name = argument.substr(0, equals);
    if (name != "--seconds" && name != "--modes")
      return misuse("unknown option " + quoted(argument));
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = argument.substr(equals + 1);
    } else if (i + 1 < arguments.size()) {
      // Takes the next argument whatever it looks like, and advances i so that the loop doesn't
      // read it again as a rate.
      value = arguments[++i];
    } else {
      return misuse(std::string(name) + " needs a value");
    }
    if (name == "--seconds") {
      const std::optional<double> seconds = positive_number(value);
      if (!seconds) return misuse("--seconds: " + quoted(value) + " is not a number above 0");
      options.seconds = *seconds;
      continue;
    }
    // A list replaces the defaults and any earlier list.
    options.modes.clear();
    // For "normal,realtime" (15 characters) the comma is at 6, then at becomes 7, then 16, which
    // ends the loop. The <= lets an empty value or a trailing comma yield an empty mode, which is
    // refused.
    for (std::size_t at = 0; at <= value.size();) {
      const std::size_t comma = std::min(value.find(',', at), value.size());
      const std::string_view mode = value.substr(at, comma - at);
      bool known = false;
      for (const std::string_view m : MODES) known = known || m == mode;
      if (!known) {
        return misuse("--modes: " + quoted(mode) +
                      " is not a mode; accepted: normal, realtime, realtime-other, realtime-fifo");
      }
      options.modes.emplace_back(mode);
      at = comma + 1;
    }
  }
  // Rates given replace the default ones as a whole, in their order and with duplicates.
  if (!rates.empty()) options.rates = rates;
  return line;
}

}  // namespace kestuvan
