/*
 * Turns a setting string into an open sensor port by way of one constant table, whose entries pair
 * a source's name and usage with its parse, describe and open functions. The text before the first
 * colon picks the entry, and the entry's parser fills a variant that the same entry's describe and
 * open unpack again. No parsed setting is kept between calls: each function that takes the
 * setting's text parses it afresh. The last three functions work on an opened port and find out by
 * a cast whether it has more to tell.
 */
#include "platform/sensors/sensor_setup.h"

#include <array>

#include "platform/io/setting_text.h"
#include "platform/io/setup_error.h"
#include "platform/sensors/gpio_sensor.h"
#include "platform/sensors/recording_sensor.h"
#include "platform/sensors/sensor_details.h"
#include "platform/sensors/setting_items.h"
#include "platform/sensors/sigrok_sensor.h"

namespace kestuvan {
namespace {

// Adapts a source's own parse, describe and open to the table's common signatures.
template <typename Setting, auto Parse, auto Describe, auto Open>
constexpr SensorSource source(std::string_view name, std::string_view usage) {
  // The lambdas capture nothing, so they convert to the plain function pointers of SensorSource
  // and the table can be constexpr. That is why the source's functions come in as template
  // arguments and not as parameters.
  return SensorSource{
      name,
      usage,
      [](std::string_view options) -> SensorSetting { return Parse(options); },
      [](const SensorSetting& setting) { return Describe(std::get<Setting>(setting)); },
      [](const SensorSetting& setting, Clock& clock) -> std::unique_ptr<SensorPort> {
        // std::get throws std::bad_variant_access when the variant holds another source's setting,
        // so a setting must go back to the entry that parsed it.
        return Open(std::get<Setting>(setting), clock);
      },
  };
}

std::unique_ptr<SensorPort> open_parport(const ParportSetting& setting, Clock&) {
  return std::make_unique<ParportSensor>(setting.device);
}

std::unique_ptr<SensorPort> open_ioport(const IoPortSetting& setting, Clock&) {
  return std::make_unique<IoPortSensor>(setting.address);
}

std::unique_ptr<SensorPort> open_simulated(const SimulatedSetting& setting, Clock& clock) {
  return std::make_unique<SimulatedSensor>(setting.rotor, clock);
}

std::unique_ptr<SensorPort> open_scripted(const ScriptedSetting& setting, Clock&) {
  return open_scripted_sensor(setting);
}

std::unique_ptr<SensorPort> open_gpio(const GpioSetting& setting, Clock&) {
  return std::make_unique<GpioSensor>(setting, linux_gpio_calls());
}

std::unique_ptr<SensorPort> open_serial(const SerialSetting& setting, Clock&) {
  return std::make_unique<SerialSensor>(setting, linux_serial_calls());
}

std::unique_ptr<SensorPort> open_sigrok(const SigrokSetting& setting, Clock&) {
  return std::make_unique<SigrokSensor>(setting);
}

std::unique_ptr<SensorPort> open_recording(const RecordingSetting& setting, Clock& clock) {
  return std::make_unique<RecordingSensor>(setting, clock);
}

// The first entry is the source of the empty setting.
constexpr std::array SOURCES = {
    source<ParportSetting, parse_parport_setting, parport_description, open_parport>(
        "parport", "parport[:DEVICE]"),
    source<IoPortSetting, parse_ioport_setting, ioport_description, open_ioport>(
        "ioport", "ioport[:ADDRESS]"),
    source<SimulatedSetting, parse_simulated_setting, simulated_description, open_simulated>(
        "simulated", "simulated[:OPTIONS]"),
    source<ScriptedSetting, parse_scripted_setting, scripted_description, open_scripted>(
        "scripted", "scripted:V,V,..."),
    source<GpioSetting, parse_gpio_setting, gpio_description, open_gpio>(
        "gpio", "gpio:CHIP:DIRECTION,PULSE[,OPTIONS]"),
    source<SerialSetting, parse_serial_setting, serial_description, open_serial>(
        "serial", "serial:DEVICE:DIRECTION,PULSE[,OPTIONS]"),
    source<SigrokSetting, parse_sigrok_setting, sigrok_description, open_sigrok>(
        "sigrok", "sigrok:DRIVER[@CONN]:DIRECTION,PULSE[,rate=HZ]"),
    source<RecordingSetting, parse_recording_setting, recording_description, open_recording>(
        "recording", "recording:PATH[:DIRECTION,PULSE]"),
};

// "parport, ioport, ... or serial": a list of the table's `field`, for the help and the errors.
std::string listed(std::string_view SensorSource::*field) {
  // The separator goes before every item but the first: of three names a, b, c, the second gets ",
  // " and the last " or ", which gives "a, b or c".
  std::string text;
  for (std::size_t i = 0; i < SOURCES.size(); ++i) {
    if (i > 0) text += i + 1 == SOURCES.size() ? " or " : ", ";
    text += SOURCES[i].*field;
  }
  return text;
}

// One line: the setting and its origin, the item that is wrong and what it accepts; the
// whole grammar, too long for a line, stays in the manual.
[[noreturn]] void bad(std::string_view origin, std::string_view setting,
                      const std::string& problem) {
  // Leaves by the throw on every call, so parse() can end in it without returning a value.
  throw SetupError(std::string(origin) + "=" + quoted_setting(setting) + ": " + problem +
                   "; the whole grammar: man kestuvan");
}

// The pointer leads into SOURCES, which lives as long as the program, so it may be kept after the
// parse. It stays beside the setting because only this entry can unpack that variant.
struct ParsedSetting {
  const SensorSource* source = nullptr;
  SensorSetting setting;
};

ParsedSetting parse(std::string_view setting, std::string_view origin) {
  // Only the first colon splits: "gpio:gpiochip0:17,27" gives the name "gpio" and the options
  // "gpiochip0:17,27", whose own colon is left to the source's parser.
  const std::size_t colon = setting.find(':');
  const std::string_view name = setting.substr(0, colon);
  const bool has_options = colon != std::string_view::npos;
  const std::string_view options = has_options ? setting.substr(colon + 1) : std::string_view();
  // Without this check ":x" would pass below as the default source with the options "x", since its
  // name is empty too.
  if (name.empty() && has_options) {
    bad(origin, setting, "no source before the colon: expected " + listed(&SensorSource::name));
  }
  for (const SensorSource& source : SOURCES) {
    // An empty name gets this far only when the whole setting is empty; comparing addresses then
    // gives it to the first entry alone.
    if (name == source.name || (name.empty() && &source == SOURCES.data())) {
      try {
        // The source's parser knows neither the origin nor the whole setting, so its
        // SettingProblem is caught here and thrown on as a SetupError that names both.
        return ParsedSetting{&source, source.parse(options)};
      } catch (const SettingProblem& problem) {
        bad(origin, setting, problem.what());
      }
    }
  }
  // The setting itself is echoed already; the name again only when options follow it.
  bad(origin, setting,
      (name.size() == setting.size() ? std::string("unknown source")
                                     : "unknown source " + quoted_setting(name)) +
          ": expected " + listed(&SensorSource::name));
}

}  // namespace

std::span<const SensorSource> sensor_sources() { return SOURCES; }

std::string sensor_usages() {
  const std::string_view first = SOURCES.front().usage;
  // The list begins with the first usage, so that usage's length is the place right after it: 16
  // for "parport[:DEVICE]".
  return listed(&SensorSource::usage).insert(first.size(), " (the default)");
}

// Runs the same parse as open_sensor but calls no entry's open, so it can check a setting ahead of
// time.
SensorSetting parse_sensor_setting(std::string_view setting, std::string_view origin) {
  return parse(setting, origin).setting;
}

std::unique_ptr<SensorPort> open_sensor(std::string_view setting, Clock& clock,
                                        std::string_view origin) {
  const ParsedSetting parsed = parse(setting, origin);
  return parsed.source->open(parsed.setting, clock);
}

// A setting that does not parse still gives a text to show instead of an exception.
std::string sensor_description(std::string_view setting) {
  try {
    // The origin goes only into the error's message, which the catch below drops, so it does not
    // matter here which one is named.
    const ParsedSetting parsed = parse(setting, SENSOR_VARIABLE);
    return parsed.source->describe(parsed.setting);
  } catch (const SetupError&) {
    return "sensor " + quoted_setting(setting) + " (not a valid setting)";
  }
}

}  // namespace kestuvan

namespace kestuvan {

std::string opened_sensor_description(std::string_view setting, SensorPort& sensor) {
  std::string text = sensor_description(setting);
  // SensorDetails is no base of SensorPort, so this casts across to a second base of the opened
  // object. A source without that base gives nullptr, and the setting's description stands alone.
  if (const auto* details = dynamic_cast<const SensorDetails*>(&sensor)) {
    // A device that names itself replaces the text, while details() below is appended to whichever
    // text is in place.
    if (std::string whole = details->opened_description(); !whole.empty()) text = std::move(whole);
    const std::string more = details->details();
    if (!more.empty()) text.append(", ").append(more);
  }
  return text;
}

// nullptr has two causes, which the caller need not tell apart: the source has no SensorDetails,
// or it has them and keeps the default tick_gate().
TickGate* sensor_tick_gate(SensorPort& sensor) {
  auto* details = dynamic_cast<SensorDetails*>(&sensor);
  return details == nullptr ? nullptr : details->tick_gate();
}

Playback* sensor_playback(SensorPort& sensor) {
  auto* details = dynamic_cast<SensorDetails*>(&sensor);
  return details == nullptr ? nullptr : details->playback();
}

}  // namespace kestuvan
