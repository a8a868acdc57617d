/*
 * Plays the timer and the program's check points by hand, so the periodic event is tested without
 * waiting for real time. A tick only counts; the handler runs from check_periodic_event, so the
 * tests tick, check, and then read how often the handler ran. The fixture ties the event to a tick
 * source that counts installs and removals and to a Recorder that can let time pass inside its own
 * handler. Its arm() sets one second, which is 18 ticks.
 */
#include "console/periodic_event.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/substitutes/memory_devices.h"

namespace kestuvan {
namespace {

// A second counts as 18.2 ticks, so 2 s gives 36.4 and goes down to 36, while 3 s gives 54.6 and
// goes up to 55.
TEST(SecondsToTicks, RoundsTheFifthsToNearestWithTwoGoingDown) {
  const std::pair<std::int32_t, std::uint32_t> cases[] = {
      {1, 18},  {2, 36},    {3, 55},       {4, 73},         {5, 91},
      {7, 127}, {60, 1092}, {3600, 65520}, {86400, 1572480}};
  for (const auto& [seconds, ticks] : cases) {
    EXPECT_EQ(seconds_to_ticks(seconds), ticks) << seconds;
  }
}

// A handler that records its runs and may run a nested step with check points.
struct Recorder {
  PeriodicEvent* event = nullptr;
  int runs = 0;
  int ticks_inside = 0;  // timer ticks that elapse during each run
  std::vector<int> order;
  int depth = 0;
  int deepest = 0;

  static void handle(void* context) {
    auto& recorder = *static_cast<Recorder*>(context);
    ++recorder.runs;
    ++recorder.depth;
    // Goes above 1 only if a check inside the handler starts the handler again; `runs` alone could
    // not tell a nested run from a later one.
    recorder.deepest = std::max(recorder.deepest, recorder.depth);
    recorder.order.push_back(recorder.runs);
    for (int i = 0; i < recorder.ticks_inside; ++i) {
      on_timer_tick(*recorder.event);
      check_periodic_event(*recorder.event);  // a check point inside the held handler
    }
    --recorder.depth;
  }
};

class PeriodicEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    event.tick_source = &ticks;
    recorder.event = &event;
  }
  void arm() { arm_periodic_event(event, 1, &Recorder::handle, &recorder); }
  void tick(int n) {
    for (int i = 0; i < n; ++i) {
      on_timer_tick(event);
    }
  }

  MemoryTickSource ticks;
  PeriodicEvent event;
  Recorder recorder;
};

TEST_F(PeriodicEventTest, FirstOccurrenceComesOneIntervalAfterArming) {
  arm();
  EXPECT_EQ(ticks.installs, 1);
  check_periodic_event(event);  // arming raises `due`, but nothing has expired yet
  tick(17);
  check_periodic_event(event);
  EXPECT_EQ(recorder.runs, 0);
  tick(1);
  check_periodic_event(event);
  EXPECT_EQ(recorder.runs, 1);
  tick(18);
  // Two checks after one expiry: the first delivers, the second must find nothing left.
  check_periodic_event(event);
  check_periodic_event(event);
  EXPECT_EQ(recorder.runs, 2);
}

TEST_F(PeriodicEventTest, OccurrencesWhileHeldMergeIntoOneAfterOneMoreStep) {
  arm();
  recorder.ticks_inside = 18 * 3;  // three intervals pass inside the delivered handler
  tick(18);
  check_periodic_event(event);
  EXPECT_EQ(recorder.runs, 1);
  EXPECT_EQ(recorder.deepest, 1) << "the event interrupted its own handler";
  recorder.ticks_inside = 0;
  check_periodic_event(event);  // the interrupted flow's next step comes first ...
  EXPECT_EQ(recorder.runs, 2);  // ... then exactly one more delivery
  check_periodic_event(event);
  EXPECT_EQ(recorder.runs, 2);
}

TEST_F(PeriodicEventTest, DirectCallIsInterruptedBetweenTwoOfItsSteps) {
  arm();
  tick(17);
  int steps_done = 0;
  // A direct call: steps with check points between them, not holding the event.
  for (int step = 0; step < 3; ++step) {
    if (step == 1) {
      // The 18th tick falls after step 0, so the check below must deliver before step 1 is counted
      // as done.
      tick(1);
    }
    check_periodic_event(event);
    if (step == 1) {
      EXPECT_EQ(steps_done, 1);
      EXPECT_EQ(recorder.runs, 1);
    }
    ++steps_done;
  }
  EXPECT_EQ(recorder.runs, 1);
}

TEST_F(PeriodicEventTest, DisarmDropsWhatWasDueAndArmingCountsAFullInterval) {
  arm();
  tick(18);
  disarm_periodic_event(event);
  check_periodic_event(event);
  EXPECT_EQ(recorder.runs, 0);
  // If these ticks were kept, the 17 after the next arming would already bring a run.
  tick(100);  // nothing counts while off
  arm();
  check_periodic_event(event);
  tick(17);
  check_periodic_event(event);
  EXPECT_EQ(recorder.runs, 0);
  tick(1);
  check_periodic_event(event);
  EXPECT_EQ(recorder.runs, 1);
  EXPECT_EQ(ticks.installs, 1) << "the tick source is installed once";
}

TEST_F(PeriodicEventTest, AbandonedHandlerLeavesNoHoldAfterDisarm) {
  arm();
  tick(18);
  // Replaces the handler after arming; the later arm() puts Recorder::handle back, so the one run
  // counted at the end belongs to the second arming.
  event.handler = [](void*) { throw 42; };
  EXPECT_THROW(check_periodic_event(event), int);
  EXPECT_EQ(event.state, EventState::Held);
  disarm_periodic_event(event);
  EXPECT_EQ(event.state, EventState::Off);
  arm();
  tick(18);
  check_periodic_event(event);
  EXPECT_EQ(recorder.runs, 1);
}

TEST_F(PeriodicEventTest, LongestIntervalCountsAllItsTicks) {
  arm_periodic_event(event, 86400, &Recorder::handle, &recorder);
  // One tick short of 86400 s. The full count, 1572480, needs more than 16 bits; cut to 16 it
  // would be 65152 and expire early.
  tick(1572479);
  check_periodic_event(event);
  EXPECT_EQ(recorder.runs, 0);
  tick(1);
  check_periodic_event(event);
  EXPECT_EQ(recorder.runs, 1);
}

TEST_F(PeriodicEventTest, ShutdownRemovesTheTickSourceOnce) {
  arm();
  shutdown_periodic_event(event);
  shutdown_periodic_event(event);
  EXPECT_EQ(ticks.removals, 1);
}

}  // namespace
}  // namespace kestuvan
