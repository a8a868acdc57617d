/*
 * Turns the option texts of a live analyzer and of a recording into settings, and rates into text
 * and back. Both parsers split off the device or path and pass the remaining list to
 * take_channels, which keeps the first two items as channels and gives later ones to the parser's
 * own callback. Wrong input ends in missing_item or wrong_item; the code after those calls uses
 * the values they guard, so it relies on them not returning.
 */
#include "platform/sensors/sigrok_setting.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/io/setting_text.h"
#include "platform/sensors/setting_items.h"

namespace kestuvan {
namespace {

constexpr const char* CHANNEL = "a channel name such as D1 or D0";
constexpr const char* CHANNEL_NAMES[] = {"direction channel", "pulse channel"};

struct Extension {
  std::string_view text;
  RecordingKind kind;
};
// The endings must be in lower case here, since kind_of folds only the path's letters.
constexpr Extension EXTENSIONS[] = {{".sr", RecordingKind::Session}, {".vcd", RecordingKind::Vcd}};

std::optional<RecordingKind> kind_of(std::string_view path) {
  for (const Extension& extension : EXTENSIONS) {
    // The path must be longer than the ending, so a bare ".sr" has no kind, while "RUN.SR" is a
    // session.
    if (path.size() > extension.text.size() &&
        std::equal(
            extension.text.begin(), extension.text.end(),
            path.end() - static_cast<std::ptrdiff_t>(extension.text.size()),
            [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); })) {
      return extension.kind;
    }
  }
  return std::nullopt;
}

struct Prefix {
  char letter;
  double factor;
};
constexpr Prefix PREFIXES[] = {{'k', 1e3}, {'M', 1e6}, {'G', 1e9}};

// Takes the two channel names of `list` into `direction` and `pulse`; the rest, one by one,
// goes to `option`.
template <typename Option>
void take_channels(std::string_view list, std::string& direction, std::string& pulse,
                   Option option) {
  int position = 0;
  for_each_item(list, [&](std::string_view item) {
    if (position < 2) {
      if (item.empty()) missing_item(CHANNEL_NAMES[position], CHANNEL);
      // An option in a channel's place is refused, not taken as a name: "D1,rate=2M" is reported
      // as a wrong pulse channel.
      if (item.find('=') != std::string_view::npos)
        wrong_item(CHANNEL_NAMES[position], item, CHANNEL);
      (position == 0 ? direction : pulse) = std::string(item);
    } else {
      option(item);
    }
    ++position;
  });
  // The count of items is here also the index of the first name not given: "D1" alone leaves 1,
  // the pulse channel.
  if (position < 2) missing_item(CHANNEL_NAMES[position], CHANNEL);
  if (direction == pulse) {
    wrong_item("pulse channel", pulse, "a channel other than the direction channel");
  }
}

}  // namespace

std::optional<std::uint64_t> parse_rate(std::string_view text) {
  double factor = 1.0;
  for (const Prefix& prefix : PREFIXES) {
    if (!text.empty() && text.back() == prefix.letter) {
      factor = prefix.factor;
      text.remove_suffix(1);
    }
  }
  const std::optional<double> value = parse_real(text);
  // Written as a negated comparison so that a NaN is refused too.
  if (!value || !(*value > 0.0)) return std::nullopt;
  const double hz = *value * factor;
  // Wholeness is tested after scaling, so "1.5k" passes as 1500 but "1.5" does not. The upper
  // bound keeps the value well within what a double holds exactly and the cast can take.
  if (hz > 1e12 || hz != std::floor(hz)) return std::nullopt;
  return static_cast<std::uint64_t>(hz);
}

std::string rate_text(std::uint64_t hz) {
  const char* unit = "Hz";
  double value = static_cast<double>(hz);
  // 1500000 is divided twice and gives "1.5 MHz". GHz is the last unit, so larger values just
  // grow: 1e12 gives "1000 GHz".
  for (const char* const bigger : {"kHz", "MHz", "GHz"}) {
    if (value < 1000.0) break;
    value /= 1000.0;
    unit = bigger;
  }
  char text[48];
  // Six significant digits are for reading only: 1234567 Hz becomes "1.23457 MHz".
  std::snprintf(text, sizeof text, "%.6g %s", value, unit);
  return text;
}

bool rate_offered(const OfferedRates& offered, std::uint64_t hz) {
  // A list, when there is one, decides alone; the steps are then ignored.
  if (!offered.list.empty()) {
    return std::find(offered.list.begin(), offered.list.end(), hz) != offered.list.end();
  }
  // A step of 0 means no range and must be caught before the remainder below. The test against
  // `low` keeps the unsigned subtraction from wrapping.
  if (offered.step == 0 || hz < offered.low || hz > offered.high) return false;
  return (hz - offered.low) % offered.step == 0;
}

std::string nearest_rates(const OfferedRates& offered, std::uint64_t hz) {
  std::optional<std::uint64_t> below;
  std::optional<std::uint64_t> above;
  if (!offered.list.empty()) {
    for (const std::uint64_t rate : offered.list) {
      // The list need not be sorted. A rate equal to `hz` becomes both `below` and `above`, and is
      // then named once.
      if (rate <= hz && (!below || rate > *below)) below = rate;
      if (rate >= hz && (!above || rate < *above)) above = rate;
    }
  } else if (offered.step > 0 && offered.high >= offered.low) {
    if (hz <= offered.low) {
      above = offered.low;
    } else if (hz >= offered.high) {
      below = offered.high;
    } else {
      // The division rounds down to a step: from 1000 by 2000, 4500 gives 3000 below and 5000
      // above.
      below = offered.low + (hz - offered.low) / offered.step * offered.step;
      above = *below == hz ? *below : std::min(offered.high, *below + offered.step);
    }
  }
  if (below && above && *below != *above) return rate_text(*below) + " or " + rate_text(*above);
  if (below) return rate_text(*below);
  if (above) return rate_text(*above);
  // Reached with an empty list and no usable range.
  return "none";
}

SigrokSetting parse_sigrok_setting(std::string_view options) {
  const std::optional<DeviceAndList> parts = split_device(options);
  if (!parts) missing_item("channels", "DRIVER[@CONN]:DIRECTION,PULSE, e.g. sigrok:fx2lafw:D1,D0");
  SigrokSetting sigrok;
  const std::string_view device = parts->device;
  const std::size_t at = device.find('@');
  // Without an @, `at` is npos and substr takes the whole device text as the driver.
  sigrok.driver = std::string(device.substr(0, at));
  if (sigrok.driver.empty()) missing_item("driver", "a libsigrok driver such as fx2lafw or demo");
  if (at != std::string_view::npos) {
    sigrok.conn = std::string(device.substr(at + 1));
    // An @ with nothing after it is an error, because an empty `conn` would mean the first device
    // found.
    if (sigrok.conn.empty()) missing_item("device after @", "one as libsigrok names it, e.g. @1.7");
  }
  // Without a rate item the default rate stays; of several, the last one counts.
  take_channels(parts->list, sigrok.direction, sigrok.pulse, [&](std::string_view item) {
    const SettingOption option = split_option(item);
    if (option.name != "rate") wrong_item("option", item, "rate=HZ");
    const std::optional<std::uint64_t> rate = parse_rate(option.value);
    if (!rate) wrong_item("rate", option.value, "hertz, a whole number with k or M: 2M, 500k");
    sigrok.rate_hz = *rate;
  });
  return sigrok;
}

std::string sigrok_description(const SigrokSetting& setting) {
  return "sigrok " + setting.driver + (setting.conn.empty() ? "" : "@" + setting.conn) + " " +
         setting.direction + "/" + setting.pulse + " at " + rate_text(setting.rate_hz);
}

RecordingSetting parse_recording_setting(std::string_view options) {
  RecordingSetting recording;
  std::string_view path = options;
  std::string_view list;
  // The whole text is tried as a path first, so a path that itself contains a colon is not split
  // when it ends in a known extension. "run.sr:D1,D0" does not end in one, so it is split.
  if (!kind_of(path)) {
    if (const std::optional<DeviceAndList> parts = split_device(options)) {
      path = parts->device;
      list = parts->list;
    }
  }
  if (path.empty()) missing_item("file", "PATH[:DIRECTION,PULSE], a .sr or .vcd file");
  const std::optional<RecordingKind> kind = kind_of(path);
  if (!kind) {
    wrong_item("file", path,
               "a sigrok session file (.sr, as PulseView saves it) or a value change dump (.vcd)");
  }
  recording.path = std::string(path);
  recording.kind = *kind;
  // take_channels demands both names, so it is called only when a list was given; otherwise both
  // stay empty.
  if (!list.empty()) {
    take_channels(list, recording.direction, recording.pulse, [](std::string_view item) {
      wrong_item("option", item, "nothing after the two channels");
    });
  }
  return recording;
}

std::string recording_description(const RecordingSetting& setting) {
  std::string text = "recording " + setting.path;
  // Parsing sets both names or neither, so testing one is enough.
  if (!setting.direction.empty()) text += " " + setting.direction + "/" + setting.pulse;
  return text;
}

}  // namespace kestuvan
