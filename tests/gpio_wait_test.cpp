// The GPIO events source waits in the kernel: for an edge, or for a tick that the gate raises;
// after the first edge it lets more queue and drains them in one read; the ticks go through
// once the edges before their deadlines are handed out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <utility>
#include <vector>

#include "console/periodic_event.h"
#include "fake_gpio_chip.h"
#include "platform/sensors/gpio_sensor.h"
#include "platform/sensors/gpio_setting.h"
#include "platform/sensors/sensor_setup.h"
#include "platform/timing/real_tick_source.h"
#include "tests/patience.h"
#include "tests/ticked_event.h"

namespace kestuvan {
namespace {

constexpr std::uint8_t CW_LOW = 7, CW_HIGH = 23;
constexpr std::int64_t START = 1'000'000'000;

using testing::TickedEvent;

struct WaitingSensor : ::testing::Test {
  FakeGpioCalls calls;
  GpioSensor sensor{parse_gpio_setting("gpiochip0:2,5"), calls};
  TickedEvent ticks;
  TickGate& gate = *sensor.tick_gate();
  std::int64_t deadline(std::uint64_t k) const { return tick_deadline(START, k); }
  void SetUp() override { gate.open(ticks.event, START); }
};

TEST_F(WaitingSensor, IsQueuedWaitsOnItsGateAndSaysSoInTheTitle) {
  EXPECT_EQ(sensor.sample_kind(), SampleKind::Queued);
  EXPECT_EQ(sensor_tick_gate(sensor), &gate);
  EXPECT_EQ(opened_sensor_description("gpio:gpiochip0:2,5", sensor),
            "GPIO gpiochip0 direction 2, pulse 5, events, kernel queue 1024");
  FakeGpioCalls poll_calls;
  GpioSensor polled(parse_gpio_setting("gpiochip0:2,5,mode=poll"), poll_calls);
  EXPECT_EQ(polled.sample_kind(), SampleKind::Polled);
  EXPECT_EQ(sensor_tick_gate(polled), nullptr);
}

TEST_F(WaitingSensor, APassWithNoEdgeQueuedWaitsAndWakesForTheEdge) {
  calls.while_waiting = [&] { calls.edge(5, true, START + 10); };
  EXPECT_EQ(sensor.read_status_port(), CW_HIGH);
  EXPECT_EQ(calls.waits, 1);
  EXPECT_EQ(calls.collects, 1);
  EXPECT_EQ(sensor.delivered_edge_time_ns(), START + 10);
  EXPECT_FALSE(ticks.ticked());
}

TEST_F(WaitingSensor, APassWithNoEdgeQueuedWaitsAndWakesForTheTick) {
  calls.while_waiting = [&] { gate.raise(1); };
  EXPECT_EQ(sensor.read_status_port(), CW_LOW);  // the levels of the last edge
  EXPECT_EQ(calls.waits, 1);
  EXPECT_EQ(calls.collects, 0);  // no edge to collect after
  EXPECT_TRUE(ticks.ticked());
  EXPECT_EQ(sensor.delivered_edge_time_ns(), NO_EDGE_TIME);
  // The wake-up was taken: the next wait meets nothing and ends the pass after its timeout.
  calls.while_waiting = nullptr;
  EXPECT_EQ(sensor.read_status_port(), CW_LOW);
  EXPECT_EQ(calls.waits, 2);
  EXPECT_FALSE(ticks.ticked());
}

TEST_F(WaitingSensor, EdgesBeforeADeadlineGoFirstAnEdgeAtTheDeadlineAfterTheTick) {
  // The pass was late: the tick and the edges around its deadline are all waiting.
  calls.edge(5, true, deadline(1) - 1);
  calls.edge(5, false, deadline(1));
  calls.edge(5, true, deadline(1) + 1);
  gate.raise(1);
  EXPECT_EQ(sensor.read_status_port(), CW_HIGH);
  EXPECT_FALSE(ticks.ticked());
  EXPECT_EQ(sensor.read_status_port(), CW_HIGH);  // the tick's own pass, before the edge at it
  EXPECT_TRUE(ticks.ticked());
  EXPECT_EQ(sensor.read_status_port(), CW_LOW);
  EXPECT_EQ(sensor.delivered_edge_time_ns(), deadline(1));
  EXPECT_EQ(sensor.read_status_port(), CW_HIGH);
  EXPECT_FALSE(ticks.ticked());
  EXPECT_EQ(calls.waits, 0);
}

// What each pass handed out: an edge (its level and time) or a tick that went through.
struct Pass {
  int status;
  std::int64_t edge_ns;
  bool tick;
  bool operator==(const Pass&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Pass& pass) {
    return out << "{" << pass.status << ", " << pass.edge_ns << (pass.tick ? ", tick}" : "}");
  }
};

// A hook of the fake chip that does its work at the first call only.
std::function<void()> once(std::function<void()> work) {
  return [work = std::move(work), done = false]() mutable {
    if (!std::exchange(done, true)) work();
  };
}

// The passes before the first that hands out nothing: no edge (a recovered one changes the
// levels), no tick.
std::vector<Pass> passes_until_idle(GpioSensor& sensor, TickedEvent& ticks) {
  std::vector<Pass> passes;
  int previous = CW_LOW;
  for (;;) {
    const Pass pass{sensor.read_status_port(), sensor.delivered_edge_time_ns(), ticks.ticked()};
    if (pass.status == previous && pass.edge_ns == NO_EDGE_TIME && !pass.tick) return passes;
    passes.push_back(pass);
    previous = pass.status;
  }
}

TEST_F(WaitingSensor, ABurstThatArrivesDuringOneCollectionIsHandedOutWholeInOrderWithItsTimes) {
  // More edges than one read took before, all in one collection.
  constexpr int EDGES = 600;
  std::vector<Pass> expected;
  expected.reserve(EDGES);
  for (int i = 0; i < EDGES; ++i) {
    expected.push_back({i % 2 == 0 ? CW_HIGH : CW_LOW, START + 1000 + 7 * i, false});
  }
  calls.while_waiting = once([&] { calls.edge(5, true, expected[0].edge_ns); });
  calls.while_collecting = once([&] {
    for (int i = 1; i < EDGES; ++i) calls.edge(5, i % 2 == 0, expected[i].edge_ns);
  });
  EXPECT_EQ(passes_until_idle(sensor, ticks), expected);
  EXPECT_EQ(calls.batches, 1);
  EXPECT_EQ(calls.waits, 1);
  // The one after the first edge; the one after the burst, as edges were coming, that found
  // the rotor still.
  EXPECT_EQ(calls.collects, 2);
  EXPECT_EQ(sensor.known_losses(), 0U);
}

TEST_F(WaitingSensor, WhileEdgesKeepComingEachCollectionBeginsWithNoWaitForTheFirst) {
  calls.while_waiting = once([&] { calls.edge(5, true); });
  calls.while_collecting = [&, collections = 0]() mutable {
    if (++collections > 3) return;  // then the rotor stops
    for (int i = 0; i < 10; ++i) calls.edge(5, !calls.chips[0].lines[5].level);
  };
  EXPECT_EQ(passes_until_idle(sensor, ticks).size(), 31U);
  EXPECT_EQ(calls.waits, 1);
  EXPECT_EQ(calls.collects, 4);
  EXPECT_EQ(calls.batches, 3);
}

TEST_F(WaitingSensor, ATickDuringACollectionEndsItAndWaitsForTheEdgesBeforeItsDeadline) {
  const std::int64_t due = deadline(1);
  calls.while_waiting = once([&] { calls.edge(5, true, due - 300); });
  calls.while_collecting = once([&] {
    calls.edge(5, false, due - 200);
    calls.edge(5, true, due - 1);
    calls.edge(5, false, due);
    calls.edge(5, true, due + 100);
    gate.raise(1);
  });
  EXPECT_EQ(passes_until_idle(sensor, ticks), (std::vector<Pass>{
                                                  {CW_HIGH, due - 300, false},
                                                  {CW_LOW, due - 200, false},
                                                  {CW_HIGH, due - 1, false},
                                                  {CW_HIGH, NO_EDGE_TIME, true},
                                                  {CW_LOW, due, false},
                                                  {CW_HIGH, due + 100, false},
                                              }));
  EXPECT_EQ(calls.batches, 1);
}

TEST(CollectedEvents,
     AQueueThatOverflowsDuringACollectionKeepsTheNewestAndRecoversOrCountsTheRest) {
  // 1100 edges in one collection: the kernel's queue keeps the newest 1024.
  const int queue = static_cast<int>(GPIO_KERNEL_QUEUE);
  const int edges = queue + 76;
  const struct {
    const char* what;
    bool direction_edge_dropped;
    int pulse_changes;
    int without_time;
    std::uint64_t losses;
  } cases[] = {
      // The 76 oldest, of one line: each flips its level again, in order.
      {"pulse edges only", false, edges, 76, 0},
      // A direction edge among them: which pulse edges came before it is unknown.
      {"a direction edge among them", true, queue, 1, 76},
  };
  for (const auto& c : cases) {
    FakeGpioCalls chip;
    chip.kernel_queue = true;
    GpioSensor events(parse_gpio_setting("gpiochip0:2,5"), chip);
    TickedEvent ticks;
    chip.while_waiting = once([&] { chip.edge(5, true); });
    chip.while_collecting = once([&] {
      if (c.direction_edge_dropped) chip.edge(2, true);
      for (int i = 1; i < edges; ++i) chip.edge(5, i % 2 == 0);
    });
    int pulse_changes = 0;
    int without_time = 0;
    int previous = CW_LOW;
    for (const Pass& pass : passes_until_idle(events, ticks)) {
      pulse_changes += ((pass.status ^ previous) & 16) != 0 ? 1 : 0;
      without_time += pass.edge_ns == NO_EDGE_TIME ? 1 : 0;
      previous = pass.status;
    }
    EXPECT_EQ(pulse_changes, c.pulse_changes) << c.what;
    EXPECT_EQ(without_time, c.without_time) << c.what;
    EXPECT_EQ(events.known_losses(), c.losses) << c.what;
    EXPECT_EQ(chip.batches, 1) << c.what;  // the queue drained in one read
  }
}

TEST_F(WaitingSensor, ATickHeldBehindTheEdgesBeforeItIsNotKeptWaitingByAnotherCollection) {
  calls.while_waiting = once([&] { calls.edge(5, true, deadline(1) - 300); });
  calls.while_collecting = once([&] {
    calls.edge(5, false, deadline(1) - 200);
    gate.raise(1);
  });
  EXPECT_EQ(sensor.read_status_port(), CW_HIGH);
  EXPECT_EQ(sensor.read_status_port(), CW_LOW);
  EXPECT_FALSE(ticks.ticked());
  // The ring is empty and edges were coming, but the queue is read again at once.
  EXPECT_EQ(sensor.read_status_port(), CW_LOW);
  EXPECT_TRUE(ticks.ticked());
  EXPECT_EQ(calls.collects, 1);
}

TEST_F(WaitingSensor, ABacklogAcrossSeveralTicksLandsInTheIntervalsItHappenedIn) {
  // 300 ms stopped: five ticks due, ten edges in each tick's interval.
  std::vector<std::int64_t> times;
  for (std::uint64_t k = 0; k < 5; ++k) {
    for (int i = 0; i < 10; ++i) {
      times.push_back(deadline(k) + 1000 + i);
      calls.edge(5, times.size() % 2 == 1, times.back());
    }
  }
  gate.raise(5);
  std::vector<int> edges_per_interval(1, 0);
  while (sensor.read_status_port() != 0 && calls.waits == 0) {
    if (ticks.ticked()) {
      edges_per_interval.push_back(0);
    } else {
      ++edges_per_interval.back();
    }
  }
  EXPECT_EQ(edges_per_interval, (std::vector<int>{10, 10, 10, 10, 10, 0}));
}

TEST_F(WaitingSensor, ATickTheSensorHoldsGoesThroughAtTheTickThreadsNextWakeUp) {
  calls.edge(5, true, deadline(1) - 1);
  gate.raise(1);
  gate.let_through_held(0);
  EXPECT_FALSE(ticks.ticked());
  gate.let_through_held(1);  // the pass never came back to take it
  EXPECT_TRUE(ticks.ticked());
  EXPECT_EQ(sensor.read_status_port(), CW_HIGH);
  EXPECT_FALSE(ticks.ticked());
  gate.close();
  gate.raise(2);
  calls.while_waiting = nullptr;
  EXPECT_EQ(sensor.read_status_port(), CW_HIGH);
  EXPECT_FALSE(ticks.ticked());  // closed: no tick after the source was removed
}

TEST_F(WaitingSensor, OneDroppedEventInAHundredWithAConstantDirectionIsAllCounted) {
  constexpr int EDGES = 20'000;
  bool level = false;
  for (int i = 0; i < EDGES; ++i) {
    level = !level;
    if (i % 100 == 50) {
      calls.dropped_edge(5, level);
    } else {
      calls.edge(5, level);
    }
  }
  int changes = 0;
  int previous = CW_LOW;
  for (int status; (status = sensor.read_status_port()), calls.waits == 0;) {
    changes += status != previous ? 1 : 0;
    previous = status;
  }
  EXPECT_EQ(changes, EDGES);
  EXPECT_EQ(sensor.known_losses(), 0U);
}

TEST_F(WaitingSensor, ADroppedDirectionEdgeAmongDroppedPulseEdgesIsALoss) {
  calls.edge(5, true);
  calls.dropped_edge(5, false);
  calls.dropped_edge(2, true);
  calls.dropped_edge(5, true);
  calls.edge(5, false);
  int pulse_changes = 0;
  int previous = CW_LOW;
  for (int status; (status = sensor.read_status_port()), calls.waits == 0;) {
    pulse_changes += ((status ^ previous) & 16) != 0 ? 1 : 0;
    previous = status;
  }
  EXPECT_EQ(sensor.known_losses(), 2U);  // the two dropped pulse edges, order unknown
  EXPECT_EQ(pulse_changes, 2);           // the two read, the gap's flips even out
}

// Wakes at each deadline asked for, `late` after it, for `wakes` wake-ups; at each it runs the
// test's look at the gate.
class ScriptedTimer final : public TickTimer {
 public:
  ScriptedTimer(int wakes, std::int64_t late, std::function<void(int)> at_wake)
      : wakes_(wakes), late_(late), at_wake_(std::move(at_wake)) {}
  MonotonicNanoseconds now() override { return now_; }
  bool wait_until(MonotonicNanoseconds deadline) override {
    if (woken_ > 0) at_wake_(woken_);
    if (woken_ == wakes_) return false;
    ++woken_;
    now_ = deadline + late_;
    return true;
  }
  void request_stop() override {}
  void clear_stop() override {}

 private:
  int wakes_;
  std::int64_t late_;
  std::function<void(int)> at_wake_;
  int woken_ = 0;
  MonotonicNanoseconds now_ = START;
};

TEST_F(WaitingSensor, TheTickThreadRaisesEachTickAndLetsThroughWhatTheSensorHeldAWakeUpAgo) {
  calls.edge(5, true, deadline(1) - 1);  // holds tick 1 back until it is handed out
  std::vector<int> due_after_wake;
  // Three wake-ups, each at its deadline; the pass never runs between them.
  ScriptedTimer timer(3, 0, [&](int wake) {
    due_after_wake.push_back(ticks.event.due.exchange(0));
    if (wake == 2) calls.edge(5, false, deadline(6) - 1);
  });
  run_gated_ticks(timer, START, gate);
  // Wake 1 raises tick 1; wake 2 lets it through and raises tick 2; wake 3 lets tick 2 through.
  EXPECT_EQ(due_after_wake, (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(sensor.read_status_port(), CW_HIGH);
  EXPECT_EQ(sensor.read_status_port(), CW_HIGH);  // tick 3, raised at the last wake-up
  EXPECT_TRUE(ticks.ticked());
  EXPECT_EQ(sensor.read_status_port(), CW_LOW);
}

TEST(GatedTickSource, TicksReachAPassThatWaitsOnAnotherThread) {
  FakeGpioCalls calls;
  GpioSensor sensor(parse_gpio_setting("gpiochip0:2,5"), calls);
  TickedEvent ticks;
  RealTickSource source(sensor.tick_gate());
  ticks.event.tick_source = &source;
  source.install(ticks.event);
  // The pass runs here while the tick thread raises, until the first tick arrives.
  const auto give_up = std::chrono::steady_clock::now() + PATIENCE;
  while (!ticks.ticked() && std::chrono::steady_clock::now() < give_up) {
    EXPECT_EQ(sensor.read_status_port(), CW_LOW);
  }
  source.remove();
  EXPECT_LT(std::chrono::steady_clock::now(), give_up);
}

}  // namespace
}  // namespace kestuvan
