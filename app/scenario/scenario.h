#pragma once
// The whole program on substitute devices driven by a script: no real time, no
// threads, no terminal. The devices carry out the script's run directives when
// the program asks them for something they do not have.

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/scenario/script.h"
#include "app/scenario/start_display.h"
#include "console/console.h"
#include "platform/sensors/simulated_sensor.h"

namespace kestuvan {

class Scenario;

class ScenarioSensor final : public SensorPort {
 public:
  explicit ScenarioSensor(Scenario& scenario) : scenario_(scenario) {}
  std::uint8_t read_status_port() override;

 private:
  Scenario& scenario_;
};

class ScenarioDisplay final : public DisplayDevice {
 public:
  explicit ScenarioDisplay(Scenario& scenario) : scenario_(scenario) {}
  bool enter_graphics_mode(const ScreenGrid& grid) override;
  void restore_start_mode() override;
  void write_start_console(std::span<const std::uint8_t> bytes) override;
  void beep() override;

 private:
  Scenario& scenario_;
};

class ScenarioKeyboard final : public Keyboard {
 public:
  explicit ScenarioKeyboard(Scenario& scenario) : scenario_(scenario) {}
  bool poll(PcKey& key) override;
  PcKey wait() override;
  std::size_t waiting() override;
  void flush() override;

 private:
  Scenario& scenario_;
};

class ScenarioSystemConsole final : public SystemConsole {
 public:
  explicit ScenarioSystemConsole(Scenario& scenario) : scenario_(scenario) {}
  bool input_is_console() override;
  bool output_is_console() override;
  void take_break_keys() override {}
  bool break_checking() override { return break_checking_; }
  void set_break_checking(bool on) override { break_checking_ = on; }
  int read_input_byte(InputWait wait) override;
  void write_output(std::span<const std::uint8_t> bytes) override;
  [[noreturn]] void exit_process(int code) override;

 private:
  Scenario& scenario_;
  bool break_checking_ = true;
};

class ScenarioClock final : public Clock {
 public:
  explicit ScenarioClock(Scenario& scenario) : scenario_(scenario) {}
  TimeOfDay time_of_day() override;
  double monotonic_seconds() override;

 private:
  Scenario& scenario_;
};

// The simulated rotor's clock: the runner's monotonic clock, and within a tick each read's
// share of it, so that the rotor moves between two ticks as it does in a real run.
class ScenarioReadClock final : public Clock {
 public:
  explicit ScenarioReadClock(Scenario& scenario) : scenario_(scenario) {}
  TimeOfDay time_of_day() override;
  double monotonic_seconds() override;

 private:
  Scenario& scenario_;
};

class ScenarioTickSource final : public TickSource {
 public:
  explicit ScenarioTickSource(Scenario& scenario) : scenario_(scenario) {}
  void install(PeriodicEvent& event) override;
  void remove() override;

 private:
  Scenario& scenario_;
};

// The reads of the simulated rotor between two ticks, each at its own share of the tick.
inline constexpr std::uint64_t SIMULATED_READS_PER_TICK = 1000;

class Scenario {
 public:
  // With `rotor`, the status port is that simulated rotor, started with the run, and the script
  // holds no `sample` directive.
  Scenario(Script script, std::FILE* transcript,
           const std::optional<SimulatedRotor>& rotor = std::nullopt);
  Scenario(const Scenario&) = delete;
  Scenario& operator=(const Scenario&) = delete;

  // start_services and run_measurement on the scripted devices; ends the process with status 0.
  [[noreturn]] void run();

  // What the devices ask of the script.
  std::uint8_t next_sample();
  std::uint8_t next_simulated_sample();
  PcKey wait_for_key();
  bool on_check_point();
  void elapse_ticks(std::uint64_t ticks);
  [[noreturn]] void program_ended(int code);
  void beep();
  void dump();

  Script script;
  std::FILE* transcript;
  std::size_t next_directive = 0;
  std::uint8_t sample_value = 0;
  std::uint64_t samples_left = 0;
  std::uint64_t checks_counted = 0;
  std::multiset<std::uint64_t> ticks_at_check;  // check point numbers, counted from 1
  std::deque<PcKey> type_ahead;
  std::size_t input_next = 0;
  std::string kept_stdout;
  StartDisplay start_display;
  const ScreenGrid* graphics_grid = nullptr;  // set while the 640 x 480 grid is shown
  std::uint32_t clock_hundredths;             // the time of day set last
  std::uint64_t ticks_since_clock = 0;
  std::uint64_t ticks_total = 0;
  PeriodicEvent* ticked_event = nullptr;
  std::uint64_t reads_in_tick = 0;  // the simulated rotor's reads since the last tick
  std::uint64_t ticks_to_come = 0;  // of a `tick N` carried out one tick at a time

  ScenarioSensor sensor{*this};
  ScenarioDisplay display{*this};
  ScenarioKeyboard keyboard{*this};
  ScenarioSystemConsole system{*this};
  ScenarioClock clock{*this};
  ScenarioTickSource ticks{*this};
  Console console{Devices{sensor, display, keyboard, system, clock, ticks}};
  ScenarioReadClock read_clock{*this};
  std::unique_ptr<SimulatedSensor> simulated;

 private:
  void carry_out(const Directive& directive);
  void print(std::string_view text);
  [[noreturn]] void finish();
};

// Runs the script on a scenario that lives until the process ends.
[[noreturn]] void run_scenario(Script script, std::FILE* transcript,
                               const std::optional<SimulatedRotor>& rotor = std::nullopt);

}  // namespace kestuvan
