/*
 * Checks the tick arithmetic, the tick loop and the thread that runs it, mostly on scripted
 * clocks, so that little real time passes. The arithmetic tests compare deadlines with a 128-bit
 * calculation and check that counting due ticks inverts it. Three timer doubles then replace the
 * clock: one jumps and logs on a single thread, one grants a fixed number of ticks to another
 * thread, and one really sleeps towards a deadline an hour off. Each timer is declared before its
 * source and so outlives it.
 */
#include "platform/timing/real_tick_source.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/periodic_event.h"
#include "platform/io/setup_error.h"
#include "tests/no_thread_can_start.h"
#include "tests/patience.h"

namespace kestuvan {
namespace {

// The exact deadline offset, k * 65536e9 / 1193182 ns rounded down.
MonotonicNanoseconds exact_offset(std::uint64_t k) {
  // For the largest k tested, 123'456'789'012, the product is about 8.1e24 and needs the wide
  // type, while the quotient, about 6.8e18, fits 64 bits again.
  __extension__ using Wide = unsigned __int128;
  return static_cast<MonotonicNanoseconds>(Wide{k} * 65'536'000'000'000ULL / 1'193'182ULL);
}

TEST(TickDeadlines, AreExactMultiplesOfTheTimerTick) {
  constexpr MonotonicNanoseconds START = 123'456'789;
  EXPECT_EQ(tick_deadline(START, 0), START);
  // One tick is 54925401.15 ns. Eighteen are 988657220.78, two whole nanoseconds more than 18 *
  // 54925401, so rounding must happen once on the product, not once per tick.
  EXPECT_EQ(tick_deadline(START, 1), START + 54'925'401);
  EXPECT_EQ(tick_deadline(START, 18), START + 988'657'220);
  EXPECT_EQ(tick_deadline(START, 1'193'182), START + 65'536'000'000'000);
  // Far beyond the point where k * 65536e9 overflows 64 bits (about 4.3 hours of ticks).
  for (const std::uint64_t k : {281'474ULL, 281'475ULL, 596'590ULL, 596'591ULL, 596'592ULL,
                                18'000'000ULL, 123'456'789'012ULL}) {
    // 281'474 is the last k whose product fits 64 unsigned bits and 281'475 the first that does
    // not. 596'591 is half of 1'193'182, where the offset is exactly 32768 s.
    EXPECT_EQ(tick_deadline(START, k), START + exact_offset(k)) << k;
  }
}

TEST(TickDeadlines, TicksDueCountsEveryDeadlineReached) {
  for (const MonotonicNanoseconds start :
       {MonotonicNanoseconds{0}, MonotonicNanoseconds{987'654'321'987}}) {
    EXPECT_EQ(ticks_due(start, start - 1'000'000'000), 0U);
    EXPECT_EQ(ticks_due(start, start), 0U);
    for (const std::uint64_t k :
         {1ULL, 2ULL, 17ULL, 18ULL, 596'591ULL, 1'193'182ULL, 98'765'432'109ULL}) {
      // The deadline itself counts as reached. Plain truncating division would miss that: 54925401
      // ns is 0.999999997 of a tick and would give 0, because the deadline was rounded down.
      const MonotonicNanoseconds deadline = tick_deadline(start, k);
      EXPECT_EQ(ticks_due(start, deadline - 1), k - 1) << k;
      EXPECT_EQ(ticks_due(start, deadline), k) << k;
      EXPECT_EQ(ticks_due(start, tick_deadline(start, k + 1) - 1), k) << k;
    }
  }
}

// A clock that jumps to each deadline asked for plus a given delay, and stops after the last.
class LateTimer final : public TickTimer {
 public:
  explicit LateTimer(std::vector<MonotonicNanoseconds> delays) : delays_(std::move(delays)) {}
  MonotonicNanoseconds now() override { return now_; }
  bool wait_until(MonotonicNanoseconds deadline) override {
    // Recorded before now_ moves, so previous_wake is the preceding wake-up, or 0 for the first
    // wait. The refused wait is recorded too.
    waits.push_back({deadline, tick_times.size(), now_});
    if (waits.size() > delays_.size()) {
      return false;
    }
    now_ = deadline + delays_[waits.size() - 1];
    return true;
  }
  void request_stop() override {}
  void clear_stop() override {}

  struct Wait {
    MonotonicNanoseconds deadline;
    std::size_t ticks_run;
    MonotonicNanoseconds previous_wake;
  };
  std::vector<Wait> waits;
  std::vector<MonotonicNanoseconds> tick_times;

 private:
  std::vector<MonotonicNanoseconds> delays_;
  MonotonicNanoseconds now_ = 0;
};

void log_tick(void* context) {
  auto& timer = *static_cast<LateTimer*>(context);
  timer.tick_times.push_back(timer.now());
}

TEST(TickDeadlines, LateWakeUpsRunEveryMissedTickAndNeverShiftTheNext) {
  constexpr MonotonicNanoseconds START = 5'000'000'000;
  constexpr MonotonicNanoseconds TICK = 54'925'401;
  // A delay of 3 * TICK + 7 makes four ticks due at once. 10 * TICK makes ten, not eleven, as real
  // ticks are 0.15 ns longer than TICK. Seven waits thus run 1 + 1 + 1 + 4 + 1 + 10 + 1 = 19
  // ticks, about 8100 over the 3000 waits.
  const MonotonicNanoseconds pattern[] = {0, 1, TICK / 2, 3 * TICK + 7, 0, 10 * TICK, TICK - 1};
  std::vector<MonotonicNanoseconds> delays;
  for (int i = 0; i < 3000; ++i) {
    delays.push_back(pattern[i % 7]);
  }
  LateTimer timer(delays);
  run_ticks(timer, START, log_tick, &timer);

  for (std::size_t i = 0; i < timer.tick_times.size(); ++i) {
    ASSERT_GE(timer.tick_times[i], tick_deadline(START, i + 1)) << "tick " << i + 1 << " ran early";
  }
  for (const LateTimer::Wait& wait : timer.waits) {
    // Every tick due at the last wake-up has run, and the wait is for the next one.
    ASSERT_EQ(wait.ticks_run, ticks_due(START, wait.previous_wake));
    ASSERT_EQ(wait.deadline, tick_deadline(START, wait.ticks_run + 1));
  }
  EXPECT_GT(timer.tick_times.size(), 3000U * 2);
}

// Once opened, grants a given number of ticks, then blocks until stopped, as the real sleep would.
class CountedTimer final : public TickTimer {
 public:
  explicit CountedTimer(int ticks) : ticks_(ticks) {}
  MonotonicNanoseconds now() override {
    const std::lock_guard lock(mutex_);
    return now_;
  }
  bool wait_until(MonotonicNanoseconds deadline) override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return open_ || stop_; });
    // The list grows before the comparison, so 18 granted ticks leave 19 deadlines.
    deadlines.push_back(deadline);
    if (static_cast<int>(deadlines.size()) <= ticks_) {
      now_ = deadline;
      return true;
    }
    // With a null set pthread_sigmask only reads the mask. A mask belongs to a thread, so it must
    // be read here, on the tick thread.
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    interrupt_blocked = ::sigismember(&mask, SIGINT) == 1 && ::sigismember(&mask, SIGTERM) == 1 &&
                        ::sigismember(&mask, SIGWINCH) == 1;
    blocked = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return stop_; });
    return false;
  }
  void request_stop() override {
    const std::lock_guard lock(mutex_);
    // The flag stays set until clear_stop(), so a request that comes before the wait is not lost.
    stop_ = true;
    changed_.notify_all();
  }
  void clear_stop() override {
    const std::lock_guard lock(mutex_);
    stop_ = false;
  }
  void open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait_until_blocked() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return blocked; });
  }

  // These three are written under the lock, but the test reads them without it, so it must do so
  // only after remove().
  std::vector<MonotonicNanoseconds> deadlines;
  bool blocked = false;
  bool interrupt_blocked = false;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int ticks_;
  bool open_ = false;
  bool stop_ = false;
  MonotonicNanoseconds now_ = 1'000;
};

void count_delivery(void* context) { ++*static_cast<int*>(context); }

TEST(RealTickSource, DrivesTheEventFromItsOwnThreadWithSignalsBlocked) {
  CountedTimer timer(18);
  RealTickSource source(timer);
  PeriodicEvent event;
  event.tick_source = &source;
  int deliveries = 0;
  arm_periodic_event(event, 1, count_delivery, &deliveries);
  timer.open();  // the event counts only once armed
  timer.wait_until_blocked();
  source.remove();
  source.remove();

  EXPECT_TRUE(timer.interrupt_blocked);
  ASSERT_EQ(timer.deadlines.size(), 19U);
  for (std::uint64_t k = 1; k <= 19; ++k) {
    EXPECT_EQ(timer.deadlines[k - 1], tick_deadline(1'000, k));
  }
  check_periodic_event(event);
  EXPECT_EQ(deliveries, 1);  // 18 ticks: one interval of one second
}

// The real sleep, but every deadline lies an hour ahead of the moment it is asked for.
class FarDeadlineTimer final : public TickTimer {
 public:
  MonotonicNanoseconds now() override { return 0; }
  bool wait_until(MonotonicNanoseconds) override {
    // Counted before the sleep starts, so the test can tell that the tick thread has got this far.
    waits.fetch_add(1);
    return real_.wait_until(real_.now() + 3'600'000'000'000);
  }
  void request_stop() override { real_.request_stop(); }
  void clear_stop() override { real_.clear_stop(); }

  std::atomic<int> waits{0};

 private:
  MonotonicTickTimer real_;
};

TEST(RealTickSource, RemoveStopsTheRealSleepAtOnce) {
  FarDeadlineTimer timer;
  RealTickSource source(timer);
  PeriodicEvent event;
  // The second round installs the source again after a removal. The count is not reset, so round 2
  // waits for a total of two.
  for (int round = 1; round <= 2; ++round) {
    source.install(event);
    while (timer.waits.load() < round) std::this_thread::yield();
    const auto before = std::chrono::steady_clock::now();
    source.remove();
    // Far less than the hour the sleep would take.
    EXPECT_LT(std::chrono::steady_clock::now() - before, PATIENCE) << round;
    source.remove();
  }
}

TEST(RealTickSource, AThreadThatCannotStartIsASetupFailure) {
  std::string refused;
  {
    const NoThreadCanStart limit;
    ASSERT_TRUE(limit.armed());
    try {
      // Nothing is installed here, so the constructor itself must throw. Without a throw, refused
      // stays empty and the search below fails.
      FarDeadlineTimer timer;
      RealTickSource source(timer);
    } catch (const SetupError& error) {
      refused = error.what();
    }
  }
  EXPECT_NE(refused.find("timer tick thread: cannot start"), std::string::npos) << refused;
}

}  // namespace
}  // namespace kestuvan
