// The record each refresh hands to the log against the screen the same refresh left: every
// value of the row is the value its field shows, for refreshes of the event, refreshes at a
// change of direction, and the start rows of a run and of its restart.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "console/number_format.h"
#include "console/runtime_errors.h"
#include "display/refresh.h"
#include "measurement/refresh_record.h"
#include "program/measurement_flow.h"
#include "test_console.h"

namespace kestuvan {
namespace {

using testing::row_text;

constexpr int REFRESHES_PER_RUN = 40;

// What the screen showed when a record was handed on.
struct Shown {
  RefreshRecord record;
  std::vector<std::string> fields;  // rows 9 to 25, from the value column
};

class ScreenCheckingLog final : public RefreshLog {
 public:
  void record(const RefreshRecord& record) noexcept override {
    Shown shown{record, {}};
    for (int row = 9; row <= 25; row += 2) {
      shown.fields.push_back(row_text(*console, row, VALUE_COLUMN, 13));
    }
    seen.push_back(shown);
    if (record.kind != RefreshKind::Start) ++refreshes_in_run;
  }
  const Console* console = nullptr;
  std::vector<Shown> seen;
  int refreshes_in_run = 0;
};

// "4" and Enter at each prompt; at the refreshes nothing until a run has had its refreshes,
// then "r" for the first run and "f" for the second.
class OperatorKeys final : public Keyboard {
 public:
  explicit OperatorKeys(ScreenCheckingLog& log) : log_(log) {}
  bool poll(PcKey& key) override {
    if (!typed_.empty()) {
      key = typed_.front();
      typed_.pop_front();
      return true;
    }
    if (log_.refreshes_in_run < REFRESHES_PER_RUN) return false;
    key = PcKey{static_cast<std::uint8_t>(prompts_ == 1 ? 'r' : 'f'), 0};
    return true;
  }
  PcKey wait() override {
    if (typed_.empty()) {
      ++prompts_;
      log_.refreshes_in_run = 0;
      typed_ = {PcKey{'4', 0}, PcKey{'\r', 0}};
    }
    const PcKey key = typed_.front();
    typed_.pop_front();
    return key;
  }
  std::size_t waiting() override { return typed_.size(); }
  void flush() override { typed_.clear(); }

 private:
  ScreenCheckingLog& log_;
  std::deque<PcKey> typed_;
  int prompts_ = 0;
};

// One timer tick per read; the rotor turns clockwise, then counter-clockwise, 150 reads each,
// its pulse line changing every third read.
class ReversingRotor final : public SensorPort {
 public:
  std::uint8_t read_status_port() override {
    on_timer_tick(*event);
    ++reads;
    const bool counterclockwise = (reads / 150) % 2 == 1;
    const bool pulse_high = (reads / 3) % 2 == 1;
    return static_cast<std::uint8_t>((counterclockwise ? 15 : 7) + (pulse_high ? 16 : 0));
  }
  PeriodicEvent* event = nullptr;
  long reads = 0;
};

std::string shown_number(float value) {
  std::string text(format_number(value).view());
  text.resize(13, ' ');
  return text;
}

TEST(RefreshLogRows, EveryValueOfARowIsTheValueItsFieldShows) {
  testing::TestConsole rig;
  ScreenCheckingLog log;
  OperatorKeys keys(log);
  ReversingRotor rotor;
  Console console{Devices{rotor, rig.display, keys, rig.system, rig.clock, rig.ticks}};
  console.devices.log = &log;
  log.console = &console;
  rotor.event = &console.event;
  start_services(console);
  EXPECT_EQ(testing::exit_code_of([&] { run_measurement(console); }), 0);

  int starts = 0;
  int periodic = 0;
  int change = 0;
  for (const Shown& shown : log.seen) {
    const RefreshRecord& record = shown.record;
    EXPECT_EQ(record.divisions, 4.0F);
    if (record.kind == RefreshKind::Start) {
      ++starts;
      continue;
    }
    ++(record.kind == RefreshKind::Periodic ? periodic : change);
    std::string direction(record.direction_line == 0.0F ? CLOCKWISE_TEXT : COUNTERCLOCKWISE_TEXT);
    direction.resize(13, ' ');
    const std::vector<std::string> expected = {
        direction,
        shown_number(record.speed),
        shown_number(record.changes_to_clockwise),
        shown_number(record.changes_to_counterclockwise),
        shown_number(record.changes_total),
        shown_number(record.turns_clockwise),
        shown_number(record.turns_counterclockwise),
        shown_number(record.max_speed_clockwise),
        shown_number(record.max_speed_counterclockwise),
    };
    EXPECT_EQ(shown.fields, expected);
  }
  EXPECT_EQ(starts, 2) << "the start of the run and of its restart";
  EXPECT_GE(periodic, 2 * REFRESHES_PER_RUN - 10);
  EXPECT_GE(change, 4) << "the rotor reversed several times in each run";
  EXPECT_EQ(log.seen.front().record.kind, RefreshKind::Start);
}

}  // namespace
}  // namespace kestuvan
