/*
 * Turns text that may hold control bytes into printable text, byte by byte, with \xHH in place of
 * what a terminal could act on. The two setting functions share one strict loop, which also
 * escapes the backslash, the double quote and bytes from 0x80, and add the full length when it
 * stopped early. message_line runs a looser loop of its own over finished lines.
 */
#include "platform/io/setting_text.h"

#include <cstdio>

namespace kestuvan {
namespace {

void append_escaped(std::string& text, unsigned char byte) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
  text += escaped;
}

// The value's bytes as the echo shows them, up to the limit; false when it had to cut.
bool append_echo(std::string& text, std::string_view value, std::size_t limit) {
  std::size_t shown = 0;
  std::size_t used = 0;
  for (; used < value.size() && shown < limit; ++used) {
    const auto byte = static_cast<unsigned char>(value[used]);
    // The backslash is escaped too, so a value that spells out \x1B shows as \x5Cx1B and cannot
    // pass for a real escape byte.
    if (byte >= 0x20 && byte < 0x7F && byte != '\\' && byte != '"') {
      text += static_cast<char>(byte);
      ++shown;
    } else {
      append_escaped(text, byte);
      shown += 4;
    }
  }
  return used == value.size();
}

std::string cut_mark(std::string_view value) {
  return " (cut, " + std::to_string(value.size()) + " bytes)";
}

}  // namespace

std::string message_line(std::string_view message) {
  std::string text;
  std::size_t used = 0;
  for (; used < message.size() && text.size() < MESSAGE_LINE_LIMIT; ++used) {
    // Backslashes pass here, so escapes already written by quoted_setting are not escaped twice.
    const auto byte = static_cast<unsigned char>(message[used]);
    // Bytes from 0x80 pass: errno's text may be in the locale's character set.
    if (byte < 0x20 || byte == 0x7F) {
      append_escaped(text, byte);
    } else {
      text += static_cast<char>(byte);
    }
  }
  if (used < message.size()) {
    text += " (cut, " + std::to_string(message.size()) + " bytes)";
  }
  return text;
}

std::string escaped_setting(std::string_view value, std::size_t limit) {
  std::string text;
  if (!append_echo(text, value, limit)) text += cut_mark(value);
  return text;
}

std::string quoted_setting(std::string_view value, std::size_t limit) {
  std::string text = "\"";
  const bool whole = append_echo(text, value, limit);
  text += '"';
  if (!whole) text += cut_mark(value);
  return text;
}

}  // namespace kestuvan
