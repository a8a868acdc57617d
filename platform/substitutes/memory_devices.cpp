/*
 * Plays back scripted input and keeps a tally of output in public fields, with no thread, real
 * time or real device involved. Tests fill samples, keys and input beforehand, and reads consume
 * them from the front. Running out is handled per device: the sensor repeats a fixed byte, the
 * keyboard's wait throws, and the console reports end of input.
 */
#include "platform/substitutes/memory_devices.h"

#include <cmath>

namespace kestuvan {

std::uint8_t MemorySensor::read_status_port() {
  return next < samples.size() ? samples[next++] : after_last;
}

bool MemoryDisplay::enter_graphics_mode(const ScreenGrid& /*grid*/) {
  if (!graphics_available) {
    return false;
  }
  in_graphics = true;
  ++graphics_entries;
  return true;
}

void MemoryDisplay::restore_start_mode() {
  in_graphics = false;
  ++restores;
}

void MemoryDisplay::write_start_console(std::span<const std::uint8_t> bytes) {
  start_console.append(bytes.begin(), bytes.end());
}

void MemoryDisplay::beep() { ++beeps; }

bool MemoryKeyboard::poll(PcKey& key) {
  if (keys.empty()) {
    return false;
  }
  key = keys.front();
  keys.pop_front();
  return true;
}

PcKey MemoryKeyboard::wait() {
  PcKey key;
  if (!poll(key)) {
    // Nothing here could supply a key later, so blocking would hang the test.
    throw KeysExhausted{};
  }
  return key;
}

std::size_t MemoryKeyboard::waiting() { return keys.size(); }

void MemoryKeyboard::flush() { keys.clear(); }

void MemoryKeyboard::type(std::string_view text) {
  for (const char character : text) {
    keys.push_back(PcKey{static_cast<std::uint8_t>(character), 0});
  }
}

int MemorySystemConsole::read_input_byte(InputWait /*wait*/) {
  if (input_next >= input.size()) {
    return END_OF_INPUT;
  }
  // The cast keeps bytes from 0x80 up positive where char is signed.
  return static_cast<std::uint8_t>(input[input_next++]);
}

void MemorySystemConsole::write_output(std::span<const std::uint8_t> bytes) {
  output.append(bytes.begin(), bytes.end());
}

void MemorySystemConsole::exit_process(int code) { throw ProcessExit{code}; }

TimeOfDay MemoryClock::time_of_day() {
  const auto hundredths = static_cast<long>(std::floor(seconds_since_midnight * 100.0));
  // Wraps past midnight: 86400.5 seconds gives 8640050 hundredths, then 50, read as 0:00:00.50.
  const long in_day = hundredths % (24L * 3600L * 100L);
  return TimeOfDay{static_cast<int>(in_day / 360000), static_cast<int>(in_day / 6000 % 60),
                   static_cast<int>(in_day / 100 % 60), static_cast<int>(in_day % 100)};
}

// Both clocks move together, but only time_of_day wraps at midnight.
void MemoryClock::advance(double seconds) {
  seconds_since_midnight += seconds;
  monotonic += seconds;
}

void MemoryTickSource::install(PeriodicEvent& event) {
  installed = &event;
  ++installs;
}

void MemoryTickSource::remove() {
  installed = nullptr;
  ++removals;
}

}  // namespace kestuvan
