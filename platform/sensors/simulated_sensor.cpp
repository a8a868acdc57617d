/*
 * Parses a simulated rotor's options, describes them and computes the status byte for a moment in
 * time. The sample function keeps no state: noise is decided first, and otherwise direction and
 * position are worked out afresh from the elapsed time. The sensor only remembers its start, so
 * reads may skip or repeat times without changing what any time gives.
 */
#include "platform/sensors/simulated_sensor.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>

#include "platform/sensors/setting_items.h"

namespace kestuvan {
namespace {

// Samples that a faulty sensor or cable could give; none of them is accepted.
constexpr std::array<std::uint8_t, 8> UNACCEPTED = {0x7F, 0xFF, 0x87, 0x0E, 0x27, 0x47, 0x00, 0x08};

// mix turns 0 into 0, so without the seed the start, whose bits are all zero, would be noise for
// any share above 0. Another seed moves the noise to other times.
constexpr std::uint64_t NOISE_SEED = 0x4B455354'5556414EULL;

// splitmix64's finaliser: every bit of the time moves every bit of the result.
constexpr std::uint64_t mix(std::uint64_t value) {
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
  return value ^ (value >> 31);
}

// For a whole number; cheaper than fmod.
bool is_odd(double whole) { return whole - 2.0 * std::floor(whole * 0.5) != 0.0; }

constexpr double MOST_TURNS_PER_MINUTE = 100000.0;
constexpr int MOST_MARKS = 10000;

std::string number_text(double value) {
  char text[32];
  // Without a precision to_chars writes the shortest text that reads back as the same double, 30
  // for 30.0. It adds no terminating zero, hence the end pointer below.
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

}  // namespace

SimulatedSetting parse_simulated_setting(std::string_view options) {
  SimulatedSetting simulated;
  SimulatedRotor& rotor = simulated.rotor;
  for_each_item(options, [&](std::string_view item) {
    const SettingOption option = split_option(item);
    // Parsed before the name is known; a failure counts only in the branches that need a number,
    // so an unknown name is reported as such.
    const std::optional<double> value = parse_real(option.value);
    if (option.name == "rpm") {
      if (!value || *value < 0.0 || *value > MOST_TURNS_PER_MINUTE) {
        wrong_item("rpm", option.value, "turns per minute from 0 to 100000");
      }
      rotor.turns_per_minute = *value;
    } else if (option.name == "marks") {
      // The range is checked before the cast to int, and the floor test refuses 2.5.
      if (!value || *value < 1.0 || *value > MOST_MARKS || std::floor(*value) != *value) {
        wrong_item("marks", option.value,
                   "pulse-line changes per turn, a whole number from 1 to 10000");
      }
      rotor.marks = static_cast<int>(*value);
    } else if (option.name == "reverse") {
      if (!value || *value < 0.0) {
        wrong_item("reverse", option.value, "seconds between reversals, 0 for never");
      }
      rotor.reverse_seconds = *value;
    } else if (option.name == "noise") {
      if (!value || *value < 0.0 || *value > 1.0) {
        wrong_item("noise", option.value, "the share of unaccepted samples, from 0 to 1");
      }
      rotor.noise = *value;
    } else {
      wrong_item("option", item, "rpm=R, marks=N, reverse=S or noise=F");
    }
  });
  return simulated;
}

std::string simulated_description(const SimulatedSetting& setting) {
  const SimulatedRotor& rotor = setting.rotor;
  std::string text = "SIMULATED rotor " + number_text(rotor.turns_per_minute) + " turns/min, " +
                     std::to_string(rotor.marks) + " marks";
  if (rotor.reverse_seconds > 0.0) {
    text += ", reversing every " + number_text(rotor.reverse_seconds) + " s";
  }
  if (rotor.noise > 0.0) {
    text += ", noise " + number_text(rotor.noise);
  }
  return text;
}

std::uint8_t simulated_sample(const SimulatedRotor& rotor, double elapsed_seconds) {
  const double elapsed = elapsed_seconds > 0.0 ? elapsed_seconds : 0.0;
  if (rotor.noise > 0.0) {
    const std::uint64_t hash = mix(std::bit_cast<std::uint64_t>(elapsed) ^ NOISE_SEED);
    // The top 53 bits become a fraction from 0 to just below 1, so a share of 1 replaces every
    // sample.
    if (static_cast<double>(hash >> 11) * 0x1.0p-53 < rotor.noise) {
      // The mask works as a remainder only while the table's size is a power of two. It uses low
      // bits that the test above shifted out.
      return UNACCEPTED[hash & (UNACCEPTED.size() - 1)];
    }
  }
  const double marks_per_second = rotor.turns_per_minute / 60.0 * rotor.marks;
  int direction = 0;
  double travelled = marks_per_second * elapsed;
  if (rotor.reverse_seconds > 0.0) {
    // The rotor swings between the start position and one run further on.
    const double run = std::floor(elapsed / rotor.reverse_seconds);
    // With the defaults, 6 marks a second and 7 s a run, 10 s is 3 s into run 1: direction 1,
    // travelled 6 * (7 - 3) = 24, the same place as at 4 s.
    const double into_run = elapsed - run * rotor.reverse_seconds;
    direction = is_odd(run) ? 1 : 0;
    travelled = marks_per_second * (direction == 0 ? into_run : rotor.reverse_seconds - into_run);
  }
  // In marks, starting half-way between two, so that a run of whole marks turns back between
  // two as well and passes each mark both ways.
  const double position = 0.5 + travelled;
  const int pulse = is_odd(std::floor(position)) ? 1 : 0;
  // The three low bits are always set. At 0.1 s the defaults give position 1.1, so pulse 1 and the
  // byte 23.
  return static_cast<std::uint8_t>(7 + 8 * direction + 16 * pulse);
}

// The clock is kept by reference and must outlive the sensor.
SimulatedSensor::SimulatedSensor(const SimulatedRotor& rotor, Clock& clock)
    : rotor_(rotor), clock_(clock), start_seconds_(clock.monotonic_seconds()) {}

}  // namespace kestuvan
