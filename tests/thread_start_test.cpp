/*
 * Checks how threads are started: the signals a new thread blocks, the stack it gets, the error
 * raised when it cannot start, and how its handle joins, moves and detaches. The lambdas given to
 * start_thread mostly write what they see into locals of the test, and the test reads those after
 * a join, so no lock is needed. The detach test cannot join, so its thread owns a promise and
 * reports its end through that.
 */
#include "platform/process/thread_start.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <future>
#include <string>

#include "platform/io/setup_error.h"
#include "platform/process/emergency_restore.h"
#include "tests/no_thread_can_start.h"

namespace kestuvan {
namespace {

using Steady = std::chrono::steady_clock;

// With a null new set, pthread_sigmask changes nothing and only reports the calling thread's mask,
// so this serves both inside the started thread and in its starter.
sigset_t current_mask() {
  sigset_t mask;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return mask;
}

// While one lives, a thread started with no attributes gets `bytes` of stack.
class DefaultStack {
 public:
  // The attributes are read twice: normal_ stays as found for the destructor to put back, while
  // `changed` carries the new size. The default belongs to the whole process, not to the calling
  // thread.
  explicit DefaultStack(std::size_t bytes) {
    ::pthread_getattr_default_np(&normal_);
    pthread_attr_t changed;
    ::pthread_getattr_default_np(&changed);
    ::pthread_attr_setstacksize(&changed, bytes);
    ::pthread_setattr_default_np(&changed);
    ::pthread_attr_destroy(&changed);
  }
  ~DefaultStack() {
    ::pthread_setattr_default_np(&normal_);
    ::pthread_attr_destroy(&normal_);
  }
  // A copy would put back and destroy the same attributes a second time.
  DefaultStack(const DefaultStack&) = delete;
  DefaultStack& operator=(const DefaultStack&) = delete;

 private:
  pthread_attr_t normal_{};
};

// The stack below the calling frame: what the thread can still use.
std::size_t stack_left() {
  pthread_attr_t attributes;
  ::pthread_getattr_np(::pthread_self(), &attributes);
  void* low = nullptr;
  std::size_t size = 0;
  ::pthread_attr_getstack(&attributes, &low, &size);
  ::pthread_attr_destroy(&attributes);
  // The address of a local stands for the stack pointer. The stack grows down towards `low`, so
  // the distance between the two is the room left.
  const char here = 0;
  return static_cast<std::size_t>(&here - static_cast<const char*>(low));
}

TEST(ThreadStart, TheThreadTakesNoSignalButTheFaultsAndTheStarterKeepsItsMask) {
  // A new thread inherits its creator's mask, so a starter that blocks signals for the start has
  // to put its own mask back afterwards.
  const sigset_t before = current_mask();
  sigset_t inside;
  sigemptyset(&inside);
  StartedThread thread =
      start_thread("test thread", OWN_THREAD_STACK, [&inside] { inside = current_mask(); });
  thread.join();
  const sigset_t after = current_mask();
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGUSR1, SIGRTMIN, SIGPIPE}) {
    EXPECT_EQ(sigismember(&inside, signal), 1) << signal;
    EXPECT_EQ(sigismember(&after, signal), sigismember(&before, signal)) << signal;
  }
  // A blocked fault would skip its handler, and the terminal would stay raw.
  for (const int fault : FAULT_SIGNALS) EXPECT_EQ(sigismember(&inside, fault), 0) << fault;
}

TEST(ThreadStart, AThreadThatCannotStartIsASetupFailureNamingIt) {
  const sigset_t before = current_mask();
  std::string refused;
  bool ran = false;
  {
    const NoThreadCanStart limit;
    // Were the limit not in force, the start would succeed and the test would prove nothing about
    // a refusal.
    ASSERT_TRUE(limit.armed());
    try {
      StartedThread thread =
          start_thread("log writer thread", OWN_THREAD_STACK, [&ran] { ran = true; });
      // Reached only if the thread did start; `refused` then stays empty and the comparison below
      // fails.
      thread.join();
    } catch (const SetupError& error) {
      refused = error.what();
    }
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(refused,
            "log writer thread: cannot start: Resource temporarily unavailable; too many threads "
            "or too little memory");
  // A failed start has to leave the starter's mask as it was, just as a successful one does.
  const sigset_t after = current_mask();
  for (const int signal : {SIGINT, SIGTERM, SIGUSR1}) {
    EXPECT_EQ(sigismember(&after, signal), sigismember(&before, signal)) << signal;
  }
}

// The fault: a stack that followed RLIMIT_STACK (through the default attributes) failed to
// start above memory, overflowed at 16 KB and, under ThreadSanitizer, lost its room to the TLS.
TEST(ThreadStart, TheThreadHasTheStackItAsksForWhateverTheDefault) {
  struct Case {
    std::size_t default_stack;
    std::size_t asked;
  };
  // 2^46 bytes are 64 TiB, one extreme; PTHREAD_STACK_MIN is the other. The size asked for has to
  // win over both.
  constexpr std::size_t HUGE_DEFAULT = std::size_t{1} << 46;
  const Case cases[] = {{HUGE_DEFAULT, OWN_THREAD_STACK},
                        {HUGE_DEFAULT, 1024 * KIB},
                        {static_cast<std::size_t>(PTHREAD_STACK_MIN), OWN_THREAD_STACK},
                        {static_cast<std::size_t>(PTHREAD_STACK_MIN), 4096 * KIB}};
  // Up to 16 KB may already be in use above stack_left: of 1024 KB asked for, at least 1008 KB
  // must be left.
  for (const Case& c : cases) {
    const DefaultStack limit(c.default_stack);
    std::size_t left = 0;
    StartedThread thread = start_thread("test thread", c.asked, [&left] { left = stack_left(); });
    thread.join();
    // Only the least: glibc may hand on a cached stack of up to four times the size asked.
    EXPECT_GE(left, c.asked - 16 * KIB) << c.asked << " with a default of " << c.default_stack;
  }
}

TEST(ThreadStart, JoinUntilADeadlineJoinsAnEndedThreadAndLeavesARunningOneJoinable) {
  StartedThread none;
  EXPECT_TRUE(none.join_until(Steady::now())) << "no thread: nothing to wait for";

  // The promise holds the thread at a known point, so the first deadline is missed by design and
  // not by chance of timing.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bool ran = false;
  StartedThread thread = start_thread("test thread", OWN_THREAD_STACK, [released, &ran] {
    released.wait();
    ran = true;
  });
  EXPECT_FALSE(thread.join_until(Steady::now())) << "still held at the deadline";
  EXPECT_TRUE(thread.joinable());
  release.set_value();
  // A deadline for a broken starter, never a measured time.
  EXPECT_TRUE(thread.join_until(Steady::now() + std::chrono::seconds(60)));
  EXPECT_FALSE(thread.joinable());
  EXPECT_TRUE(ran) << "joined: what the thread wrote is seen";
}

TEST(ThreadStart, TheHandleJoinsWhenItGoesAndAMoveHandsTheThreadOn) {
  bool ran = false;
  {
    // `ran` is declared outside the block, so it outlives both handles; `second` joins on leaving
    // the block, before `ran` is read.
    StartedThread first = start_thread("test thread", OWN_THREAD_STACK, [&ran] { ran = true; });
    StartedThread second = std::move(first);
    EXPECT_FALSE(first.joinable());  // NOLINT(bugprone-use-after-move): moved from on purpose
    EXPECT_TRUE(second.joinable());
  }
  // Without the join, ThreadSanitizer reports this read.
  EXPECT_TRUE(ran);
}

TEST(ThreadStart, ADetachedThreadRunsOnToItsEnd) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> ended;
  std::future<void> end = ended.get_future();
  // The thread owns all it uses, since a detached one may outlive this frame. The lambda is
  // mutable because set_value changes the promise it captured.
  StartedThread thread =
      start_thread("test thread", OWN_THREAD_STACK, [released, ended = std::move(ended)]() mutable {
        released.wait();
        ended.set_value();
      });
  thread.detach();
  EXPECT_FALSE(thread.joinable());
  EXPECT_TRUE(thread.join_until(Steady::now())) << "nothing left to wait for";
  release.set_value();
  EXPECT_EQ(end.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

}  // namespace
}  // namespace kestuvan
