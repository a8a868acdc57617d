#include "platform/sensors/privilege_drop.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "platform/io/setup_error.h"

namespace kestuvan {
namespace {

TEST(PrivilegeDrop, IdsAreDecimalDigitsOnly) {
  const struct {
    const char* text;
    std::optional<std::uint32_t> id;
  } cases[] = {
      {"1000", 1000},
      {"0", 0},
      {"4294967294", 4294967294U},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+5", std::nullopt},
      {" 1", std::nullopt},
      {"12a", std::nullopt},
      {"0x10", std::nullopt},
      {"4294967295", std::nullopt},
      {"4294967296", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_id(c.text), c.id) << '"' << c.text << '"';
  }
}

TEST(PrivilegeDrop, SudoIdentityNeedsBothIdsAndNeverRoot) {
  EXPECT_EQ(sudo_identity("1000", "1001"), (Identity{1000, 1001}));
  EXPECT_EQ(sudo_identity(nullptr, "1000"), std::nullopt);
  EXPECT_EQ(sudo_identity("1000", nullptr), std::nullopt);
  EXPECT_EQ(sudo_identity("0", "0"), std::nullopt);
  EXPECT_EQ(sudo_identity("0", "1000"), std::nullopt);
  EXPECT_EQ(sudo_identity("1000", "0"), std::nullopt);
  EXPECT_EQ(sudo_identity("1000", "staff"), std::nullopt);
}

// Runs the drop in a child process, which gives up root for good.
TEST(PrivilegeDrop, RootBecomesTheSudoUserForGood) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root";
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("SUDO_UID", "4321", 1);
    ::setenv("SUDO_GID", "4322", 1);
    try {
      drop_privileges();
    } catch (const SetupError&) {
      ::_exit(2);
    }
    const bool dropped = ::getuid() == 4321 && ::geteuid() == 4321 && ::getgid() == 4322 &&
                         ::getegid() == 4322 && ::getgroups(0, nullptr) == 0 && ::setuid(0) != 0 &&
                         ::setgid(0) != 0;
    ::_exit(dropped ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kestuvan
