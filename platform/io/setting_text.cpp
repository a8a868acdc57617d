#include "platform/io/setting_text.h"

#include <cstdio>

namespace kestuvan {

std::string quoted_setting(std::string_view value) {
  std::string text = "\"";
  std::size_t shown = 0;
  std::size_t used = 0;
  for (; used < value.size() && shown < SETTING_ECHO_LIMIT; ++used) {
    const auto byte = static_cast<unsigned char>(value[used]);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\' && byte != '"') {
      text += static_cast<char>(byte);
      ++shown;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
      shown += 4;
    }
  }
  text += '"';
  if (used < value.size()) {
    text += " (cut, " + std::to_string(value.size()) + " bytes)";
  }
  return text;
}

}  // namespace kestuvan
