#pragma once
// The command line of kestuvan-loss. Pure over the argument vector.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestuvan {

struct LossOptions {
  double seconds = 10.0;  // per row
  std::vector<double> rates = {1e3, 1e4, 1e5, 1e6};
  std::vector<std::string> modes = {"normal", "realtime"};
};

enum class LossRequest : unsigned char { Run, Help, Misuse };

struct LossCommandLine {
  LossRequest request = LossRequest::Run;
  LossOptions options;
  std::string problem;  // for Misuse, e.g. "--seconds: \"x\" is not a number"
};

// The arguments after the program's name.
LossCommandLine parse_loss_arguments(std::span<const std::string_view> arguments);

std::string_view loss_usage();

}  // namespace kestuvan
