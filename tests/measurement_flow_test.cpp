#include "program/measurement_flow.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <deque>
#include <vector>

#include "console/runtime_errors.h"
#include "test_console.h"

namespace kestuvan {
namespace {

// Answers every prompt with "4" and Enter, and every refresh with "r" until enough
// restarts have been seen, then with "f"; records the stack and the heap at each prompt.
class RestartingKeyboard final : public Keyboard {
 public:
  explicit RestartingKeyboard(int restarts) : restarts_wanted_(restarts) {
    // The records themselves must not grow the heap while it is measured.
    stack_at_prompt.reserve(static_cast<std::size_t>(restarts) + 2);
    heap_at_prompt.reserve(static_cast<std::size_t>(restarts) + 2);
  }

  bool poll(PcKey& key) override {
    if (!keys_.empty()) {
      key = keys_.front();
      keys_.pop_front();
      return true;
    }
    key = PcKey{static_cast<std::uint8_t>(prompts <= restarts_wanted_ ? 'r' : 'f'), 0};
    return true;
  }
  PcKey wait() override {
    if (keys_.empty()) {
      ++prompts;
      stack_at_prompt.push_back(reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)));
      heap_at_prompt.push_back(mallinfo2().uordblks);
      keys_ = {PcKey{'4', 0}, PcKey{'\r', 0}};
    }
    const PcKey key = keys_.front();
    keys_.pop_front();
    return key;
  }
  std::size_t waiting() override { return keys_.size(); }
  void flush() override { keys_.clear(); }

  int prompts = 0;
  std::vector<std::uintptr_t> stack_at_prompt;
  std::vector<std::size_t> heap_at_prompt;

 private:
  int restarts_wanted_;
  std::deque<PcKey> keys_;
};

// Every read of the port is also one timer tick, so a refresh falls due every 18 passes.
class TickingSensor final : public SensorPort {
 public:
  std::uint8_t read_status_port() override {
    on_timer_tick(*event);
    ++reads;
    return (reads / 3) % 2 == 0 ? 7 : 23;
  }
  PeriodicEvent* event = nullptr;
  long reads = 0;
};

TEST(MeasurementFlow, HundredsOfRestartsLeaveStackAndHeapWhereTheyWere) {
  constexpr int RESTARTS = 500;
  testing::TestConsole rig;
  RestartingKeyboard keyboard(RESTARTS);
  TickingSensor sensor;
  Console console{Devices{sensor, rig.display, keyboard, rig.system, rig.clock, rig.ticks}};
  sensor.event = &console.event;
  start_services(console);
  EXPECT_EQ(testing::exit_code_of([&] { run_measurement(console); }), 0);
  ASSERT_EQ(keyboard.prompts, RESTARTS + 1);
  EXPECT_EQ(keyboard.stack_at_prompt.front(), keyboard.stack_at_prompt.back());
  EXPECT_EQ(keyboard.heap_at_prompt[1], keyboard.heap_at_prompt.back());
  EXPECT_EQ(rig.display.graphics_entries, 1) << "the mode is selected once";
  EXPECT_EQ(rig.ticks.installs, 1);
  EXPECT_EQ(rig.ticks.removals, 1);
}

}  // namespace
}  // namespace kestuvan
