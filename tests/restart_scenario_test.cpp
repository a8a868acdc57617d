// Hundreds of restarts through the scenario runner leave the program exactly as one restart
// does: the measurement after them counts, refreshes and ends the same, to the last cell.
// (The stack and the heap across restarts are measured in-process by the flow's own test.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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
  const fs::path dir = fs::temp_directory_path();
  const std::string stem = "kestuvan-restarts-" + std::to_string(::getpid());
  const fs::path script_path = dir / (stem + ".script");
  const fs::path out_path = dir / (stem + ".out");
  std::ofstream(script_path) << script;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::string binary = KESTUVAN_SCENARIO_BINARY;
  std::string argument = script_path.string();
  char* argv[] = {binary.data(), argument.data(), nullptr};
  pid_t child = -1;
  int status = -1;
  if (::posix_spawn(&child, binary.c_str(), &actions, nullptr, argv, environ) == 0) {
    ::waitpid(child, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  std::stringstream transcript;
  transcript << std::ifstream(out_path).rdbuf();
  fs::remove(script_path);
  fs::remove(out_path);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return transcript.str();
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
