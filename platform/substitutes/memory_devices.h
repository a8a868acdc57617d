#pragma once
// Substitute devices held in memory, for tests: every effect is recorded, every
// input is given in advance, and the end of the process becomes an exception.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/devices.h"

namespace kestuvan {

// Thrown by MemorySystemConsole::exit_process in place of ending the process.
struct ProcessExit {
  int code = 0;
};

// Thrown when a key is waited for and none was given.
struct KeysExhausted {};

class MemorySensor final : public SensorPort {
 public:
  std::uint8_t read_status_port() override;

  std::vector<std::uint8_t> samples;
  std::size_t next = 0;
  std::uint8_t after_last = 0xFF;  // what the port reads once the samples are used up
};

class MemoryDisplay final : public DisplayDevice {
 public:
  bool enter_graphics_mode(const ScreenGrid& grid) override;
  void restore_start_mode() override;
  void write_start_console(std::span<const std::uint8_t> bytes) override;
  void beep() override;

  bool graphics_available = true;
  bool in_graphics = false;
  int graphics_entries = 0;
  int restores = 0;
  int beeps = 0;
  std::string start_console;
};

class MemoryKeyboard final : public Keyboard {
 public:
  bool poll(PcKey& key) override;
  PcKey wait() override;
  std::size_t waiting() override;
  void flush() override;

  void type(std::string_view text);  // ordinary keys, one per byte
  std::deque<PcKey> keys;
};

class MemorySystemConsole final : public SystemConsole {
 public:
  bool input_is_console() override { return input_console; }
  bool output_is_console() override { return output_console; }
  void take_break_keys() override { break_keys_taken = true; }
  bool break_checking() override { return break_on; }
  void set_break_checking(bool on) override { break_on = on; }
  int read_input_byte(InputWait wait) override;
  void write_output(std::span<const std::uint8_t> bytes) override;
  [[noreturn]] void exit_process(int code) override;

  bool input_console = true;
  bool output_console = true;
  bool break_keys_taken = false;
  bool break_on = true;
  std::string input;
  std::size_t input_next = 0;
  std::string output;
};

class MemoryClock final : public Clock {
 public:
  TimeOfDay time_of_day() override;
  double monotonic_seconds() override { return monotonic; }

  void advance(double seconds);
  double seconds_since_midnight = 12.0 * 3600.0;
  double monotonic = 1000.0;
};

class MemoryTickSource final : public TickSource {
 public:
  void install(PeriodicEvent& event) override;
  void remove() override;

  PeriodicEvent* installed = nullptr;
  int installs = 0;
  int removals = 0;
};

// Every memory device, and the console record on them.
struct MemoryConsole {
  MemorySensor sensor;
  MemoryDisplay display;
  MemoryKeyboard keyboard;
  MemorySystemConsole system;
  MemoryClock clock;
  MemoryTickSource ticks;
  Console console{Devices{sensor, display, keyboard, system, clock, ticks}};
};

}  // namespace kestuvan
