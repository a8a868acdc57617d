#include "platform/process/thread_start.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <csignal>
#include <cstddef>
#include <string>

#include "platform/io/setup_error.h"
#include "tests/no_thread_can_start.h"

namespace kestuvan {
namespace {

sigset_t current_mask() {
  sigset_t mask;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return mask;
}

TEST(ThreadStart, TheThreadTakesNoSignalAndTheStarterKeepsItsMask) {
  const sigset_t before = current_mask();
  sigset_t inside;
  sigemptyset(&inside);
  std::thread thread = start_thread("test thread", [&inside] { inside = current_mask(); });
  thread.join();
  const sigset_t after = current_mask();
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGUSR1, SIGRTMIN}) {
    EXPECT_EQ(sigismember(&inside, signal), 1) << signal;
    EXPECT_EQ(sigismember(&after, signal), sigismember(&before, signal)) << signal;
  }
}

TEST(ThreadStart, AThreadThatCannotStartIsASetupFailureNamingIt) {
  const sigset_t before = current_mask();
  std::string refused;
  bool ran = false;
  {
    const NoThreadCanStart limit;
    ASSERT_TRUE(limit.armed());
    try {
      std::thread thread = start_thread("log writer thread", [&ran] { ran = true; });
      thread.join();
    } catch (const SetupError& error) {
      refused = error.what();
    }
  }
  EXPECT_FALSE(ran);
  EXPECT_TRUE(refused.starts_with("log writer thread: cannot start: ")) << refused;
  EXPECT_NE(refused.find("; too many threads or too little memory"), std::string::npos) << refused;
  const sigset_t after = current_mask();
  for (const int signal : {SIGINT, SIGTERM, SIGUSR1}) {
    EXPECT_EQ(sigismember(&after, signal), sigismember(&before, signal)) << signal;
  }
}

}  // namespace
}  // namespace kestuvan
