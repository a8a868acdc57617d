#pragma once
// The pieces every sensor source's setting is made of: comma-separated items, numbers, names.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestuvan {

// What is wrong with a source's part of the setting; the set-up adds the whole setting, where
// it came from and where the whole grammar is, and reports it as a SetupError.
struct SettingProblem : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void setting_problem(const std::string& problem) {
  throw SettingProblem(problem);
}

// The one item that is wrong, as written, and what that item accepts: `item` names it
// ("rpm", "pulse line", "option"), `accepts` is its own grammar, e.g.
// `rpm "fast": expected turns per minute from 0 to 100000`.
[[noreturn]] void wrong_item(std::string_view item, std::string_view found,
                             std::string_view accepts);
// An item that is missing: `no pulse line: expected cts, dsr, dcd or ri, ...`.
[[noreturn]] void missing_item(std::string_view item, std::string_view accepts);

// A finite number, nothing else around it.
std::optional<double> parse_real(std::string_view text);

// Decimal, or hexadecimal after 0x.
std::optional<std::uint32_t> parse_whole(std::string_view text);

// Calls `item` for each comma-separated item; an empty list gives none, a trailing comma an
// empty last item.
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

// "name=value" split at the first '='; the value is empty without one.
struct SettingOption {
  std::string_view name;
  std::string_view value;
  bool has_value = false;
};
SettingOption split_option(std::string_view item);

// DEVICE:LIST split at the last colon, since device paths (/dev/serial/by-path/...) may hold
// colons and the list never does; nothing when there is no colon.
struct DeviceAndList {
  std::string_view device;
  std::string_view list;
};
std::optional<DeviceAndList> split_device(std::string_view options);

}  // namespace kestuvan
