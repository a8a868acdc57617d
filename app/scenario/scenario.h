#pragma once
// The whole program on substitute devices driven by a script: no real time, no
// threads, no terminal. The devices carry out the script's run directives when
// the program asks them for something they do not have.

#include <cstdint>
#include <cstdio>
#include <deque>
#include <set>
#include <string>

#include "app/scenario/script.h"
#include "app/scenario/start_display.h"
#include "console/console.h"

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

class ScenarioTickSource final : public TickSource {
 public:
  explicit ScenarioTickSource(Scenario& scenario) : scenario_(scenario) {}
  void install(PeriodicEvent& event) override;
  void remove() override;

 private:
  Scenario& scenario_;
};

class Scenario {
 public:
  Scenario(Script script, std::FILE* transcript);
  Scenario(const Scenario&) = delete;
  Scenario& operator=(const Scenario&) = delete;

  // start_services and run_measurement on the scripted devices; ends the process with status 0.
  [[noreturn]] void run();

  // What the devices ask of the script.
  std::uint8_t next_sample();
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

  ScenarioSensor sensor{*this};
  ScenarioDisplay display{*this};
  ScenarioKeyboard keyboard{*this};
  ScenarioSystemConsole system{*this};
  ScenarioClock clock{*this};
  ScenarioTickSource ticks{*this};
  Console console{Devices{sensor, display, keyboard, system, clock, ticks}};

 private:
  void carry_out(const Directive& directive);
  void print(std::string_view text);
  [[noreturn]] void finish();
};

// Runs the script on a scenario that lives until the process ends.
[[noreturn]] void run_scenario(Script script, std::FILE* transcript);

}  // namespace kestuvan
