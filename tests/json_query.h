#pragma once
// jq over a JSON text, for the tests that check what a consumer of the published JSON reads.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace kestuvan::testing {

// The text `jq -c filter` makes of `json` (`jq -r` with `raw`: strings without their quotes),
// or nullopt when jq refused it. The filter is quoted with single quotes, so it holds none.
inline std::optional<std::string> jq(const std::string& json, const std::string& filter,
                                     bool raw = false) {
  static std::atomic<int> calls{0};
  const auto path =
      std::filesystem::temp_directory_path() / ("kestuvan-json-" + std::to_string(::getpid()) +
                                                "-" + std::to_string(calls.fetch_add(1)) + ".json");
  std::ofstream(path) << json;
  const std::string command =
      std::string(raw ? "jq -r '" : "jq -c '") + filter + "' < " + path.string() + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  for (std::size_t got;
       pipe != nullptr && (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    out.append(buffer, got);
  }
  const int status = pipe == nullptr ? -1 : ::pclose(pipe);
  std::filesystem::remove(path);
  if (status != 0) return std::nullopt;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// jq comes with the tests' packages (tools/deps.sh).
inline bool jq_here() {
  if (std::system("command -v jq >/dev/null") == 0) return true;
  ADD_FAILURE() << "jq is missing (Debian package jq)";
  return false;
}

}  // namespace kestuvan::testing
