#include "platform/sensors/sensor_setup.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

#include "measurement/sensor_decoding.h"
#include "platform/sensors/ioport_sensor.h"
#include "platform/sensors/parport_sensor.h"
#include "platform/setting_text.h"
#include "platform/setup_error.h"

namespace kestuvan {
namespace {

constexpr std::uint16_t DEFAULT_IOPORT_ADDRESS = STATUS_PORT;
constexpr double MOST_TURNS_PER_MINUTE = 100000.0;
constexpr int MOST_MARKS = 10000;

constexpr const char* ACCEPTED =
    "accepted: parport[:DEVICE], ioport[:ADDRESS], "
    "simulated[:rpm=R,marks=N,reverse=S,noise=F] or scripted:V,V,...[,cycle|,then=V]";

[[noreturn]] void bad(std::string_view setting, const std::string& problem) {
  throw SetupError(std::string(SENSOR_VARIABLE) + "=" + quoted_setting(setting) + ": " + problem +
                   "; " + ACCEPTED);
}

std::optional<double> parse_real(std::string_view text) {
  double value = 0.0;
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Decimal, or hexadecimal after 0x.
std::optional<std::uint32_t> parse_whole(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  std::uint32_t value = 0;
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  if (text.empty() || error != std::errc() || stop != end) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::uint8_t> parse_sample(std::string_view text) {
  const std::optional<std::uint32_t> value = parse_whole(text);
  if (!value || *value > 0xFF) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(*value);
}

// Calls `item` for each comma-separated item; an empty list gives none.
template <typename Item>
void for_each_item(std::string_view list, Item item) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    item(list.substr(0, comma));
    if (comma == std::string_view::npos) {
      return;
    }
    list.remove_prefix(comma + 1);
    if (list.empty()) {
      item(list);
    }
  }
}

SimulatedSetting parse_simulated(std::string_view setting, std::string_view options) {
  SimulatedSetting simulated;
  SimulatedRotor& rotor = simulated.rotor;
  for_each_item(options, [&](std::string_view item) {
    const std::size_t equals = item.find('=');
    const std::string_view name = item.substr(0, equals);
    const std::string_view text =
        equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1);
    const std::optional<double> value = parse_real(text);
    if (name == "rpm") {
      if (!value || *value < 0.0 || *value > MOST_TURNS_PER_MINUTE) {
        bad(setting, "rpm must be a number of turns per minute from 0 to 100000");
      }
      rotor.turns_per_minute = *value;
    } else if (name == "marks") {
      if (!value || *value < 1.0 || *value > MOST_MARKS || std::floor(*value) != *value) {
        bad(setting, "marks must be a whole number from 1 to 10000");
      }
      rotor.marks = static_cast<int>(*value);
    } else if (name == "reverse") {
      if (!value || *value < 0.0) {
        bad(setting, "reverse must be a number of seconds, 0 for never");
      }
      rotor.reverse_seconds = *value;
    } else if (name == "noise") {
      if (!value || *value < 0.0 || *value > 1.0) {
        bad(setting, "noise must be a share from 0 to 1");
      }
      rotor.noise = *value;
    } else {
      bad(setting, "unknown simulated option " + quoted_setting(item) +
                       " (options: rpm=R,marks=N,reverse=S,noise=F)");
    }
  });
  return simulated;
}

ScriptedSetting parse_scripted(std::string_view setting, std::string_view options) {
  ScriptedSetting scripted;
  bool ended = false;
  for_each_item(options, [&](std::string_view item) {
    if (ended) {
      bad(setting, "`cycle` or `then=V` must be the last item");
    }
    if (item == "cycle") {
      scripted.end = ScriptEnd::Cycle;
      ended = true;
    } else if (item.starts_with("then=")) {
      const std::optional<std::uint8_t> fallback = parse_sample(item.substr(5));
      if (!fallback) {
        bad(setting, "then= needs a sample from 0 to 255");
      }
      scripted.has_fallback = true;
      scripted.fallback = *fallback;
      ended = true;
    } else {
      const std::optional<std::uint8_t> sample = parse_sample(item);
      if (!sample) {
        bad(setting, quoted_setting(item) + " is not a sample from 0 to 255 (or 0x00 to 0xFF)");
      }
      scripted.samples.push_back(*sample);
    }
  });
  if (scripted.samples.empty() && !scripted.has_fallback) {
    bad(setting, "scripted needs at least one sample");
  }
  return scripted;
}

std::string number_text(double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string describe(const SensorSetting& setting) {
  struct Describe {
    std::string operator()(const ParportSetting& parport) const {
      return "parallel port " + parport.device;
    }
    std::string operator()(const IoPortSetting& ioport) const {
      char text[16];
      std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(ioport.address));
      return std::string("I/O port ") + text;
    }
    std::string operator()(const SimulatedSetting& simulated) const {
      const SimulatedRotor& rotor = simulated.rotor;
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
    std::string operator()(const ScriptedSetting&) const { return "SCRIPTED samples"; }
  };
  return std::visit(Describe{}, setting);
}

}  // namespace

std::string sensor_setting_from_environment() {
  const char* value = std::getenv(SENSOR_VARIABLE);
  return value == nullptr ? std::string() : std::string(value);
}

SensorSetting parse_sensor_setting(std::string_view setting) {
  const std::size_t colon = setting.find(':');
  const std::string_view kind = setting.substr(0, colon);
  const bool has_options = colon != std::string_view::npos;
  const std::string_view options = has_options ? setting.substr(colon + 1) : std::string_view();
  if (kind.empty() || kind == "parport") {
    if (kind.empty() && has_options) {
      bad(setting, "no sensor source named before the colon");
    }
    return ParportSetting{options.empty() ? std::string(DEFAULT_PARPORT_DEVICE)
                                          : std::string(options)};
  }
  if (kind == "ioport") {
    if (options.empty()) {
      return IoPortSetting{DEFAULT_IOPORT_ADDRESS};
    }
    const std::optional<std::uint32_t> address = parse_whole(options);
    if (!address || *address > std::numeric_limits<std::uint16_t>::max()) {
      bad(setting, "the I/O port address must be 0x0 to 0xFFFF, e.g. ioport:0x379");
    }
    return IoPortSetting{static_cast<std::uint16_t>(*address)};
  }
  if (kind == "simulated") {
    return parse_simulated(setting, options);
  }
  if (kind == "scripted") {
    return parse_scripted(setting, options);
  }
  bad(setting, "unknown sensor source " + quoted_setting(kind));
}

std::unique_ptr<SensorPort> open_sensor(std::string_view setting, Clock& clock) {
  struct Open {
    Clock& clock;
    std::unique_ptr<SensorPort> operator()(const ParportSetting& parport) const {
      return std::make_unique<ParportSensor>(parport.device);
    }
    std::unique_ptr<SensorPort> operator()(const IoPortSetting& ioport) const {
      return std::make_unique<IoPortSensor>(ioport.address);
    }
    std::unique_ptr<SensorPort> operator()(const SimulatedSetting& simulated) const {
      return std::make_unique<SimulatedSensor>(simulated.rotor, clock);
    }
    std::unique_ptr<SensorPort> operator()(const ScriptedSetting& scripted) const {
      if (scripted.has_fallback) {
        return std::make_unique<ScriptedSensor>(scripted.samples, scripted.fallback);
      }
      return std::make_unique<ScriptedSensor>(scripted.samples, scripted.end);
    }
  };
  return std::visit(Open{clock}, parse_sensor_setting(setting));
}

std::string sensor_description(std::string_view setting) {
  try {
    return describe(parse_sensor_setting(setting));
  } catch (const SetupError&) {
    return "sensor " + quoted_setting(setting) + " (not a valid setting)";
  }
}

}  // namespace kestuvan
