// Hundreds of restarts through the scenario runner leave the program exactly as one restart
// does: the measurement after them counts, refreshes and ends the same, to the last cell.
// (The stack and the heap across restarts are measured in-process by the flow's own test.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/launcher.h"

namespace kestuvan {
namespace {

namespace fs = std::filesystem;

// Restarts, each from a refresh of the event, then one measurement that is looked at and closed.
std::string restarts_script(int restarts) {
  std::string script;
  for (int i = 0; i < restarts; ++i) {
    script += "keys 4\\r\nsample 7 x2\nkeys r\ntick 18\nsample 7\n";
  }
  script +=
      "keys 3\\r\nsample 7 x2\nsample 23\nsample 7\ntick 17\nsample 7\ndump\n"
      "tick 1\nsample 23 x2\ndump\nkeys f\ntick 18\nsample 7\n";
  return script;
}

std::string transcript_of(const std::string& script) {
  const fs::path script_path =
      fs::temp_directory_path() / ("kestuvan-restarts-" + std::to_string(::getpid()) + ".script");
  std::ofstream(script_path) << script;
  Launch launch;
  launch.command = {KESTUVAN_SCENARIO_BINARY, script_path.string()};
  launch.output = Stream::pipe();
  const Finished run = run_to_end(std::move(launch));
  fs::remove(script_path);
  EXPECT_EQ(run.ending.status(), 0);
  return run.output;
}

TEST(RestartScenario, FiveHundredRestartsLeaveNothingBehind) {
  const std::string after_one = transcript_of(restarts_script(1));
  const std::string after_many = transcript_of(restarts_script(500));
  ASSERT_NE(after_one.find("--- exit 0"), std::string::npos) << after_one;
  EXPECT_NE(after_one.find("Minuti trascorsi : 0"), std::string::npos);
  EXPECT_EQ(after_many, after_one);
}

}  // namespace
}  // namespace kestuvan
