/*
 * Parses the text pieces of a sensor setting and words the errors for those that do not fit. The
 * parsers report bad text as an empty optional and leave the message to the caller, while the two
 * error functions end in setting_problem, which throws. The pieces split off are views into the
 * caller's text, so that text must outlive them.
 */
#include "platform/sensors/setting_items.h"

#include <charconv>
#include <cmath>

#include "platform/io/setting_text.h"

namespace kestuvan {

// An item is a piece of the setting, which is echoed whole already: a short echo is enough.
constexpr std::size_t ITEM_ECHO_LIMIT = 40;

void wrong_item(std::string_view item, std::string_view found, std::string_view accepts) {
  setting_problem(std::string(item) + " " + quoted_setting(found, ITEM_ECHO_LIMIT) + ": expected " +
                  std::string(accepts));
}

void missing_item(std::string_view item, std::string_view accepts) {
  setting_problem("no " + std::string(item) + ": expected " + std::string(accepts));
}

std::optional<double> parse_real(std::string_view text) {
  double value = 0.0;
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character it cannot use, so "12x" leaves `stop` short of `end`
  // and is refused. It accepts "inf" and "nan", which only the isfinite test turns away.
  if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::uint32_t> parse_whole(std::string_view text) {
  int base = 10;
  // A bare "0x" is too short for this branch: it is read as decimal, stops at the x and is
  // refused.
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

SettingOption split_option(std::string_view item) {
  const std::size_t equals = item.find('=');
  if (equals == std::string_view::npos) {
    return {item, {}, false};
  }
  return {item.substr(0, equals), item.substr(equals + 1), true};
}

std::optional<DeviceAndList> split_device(std::string_view options) {
  const std::size_t colon = options.rfind(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  return DeviceAndList{options.substr(0, colon), options.substr(colon + 1)};
}

}  // namespace kestuvan
