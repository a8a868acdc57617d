/*
 * Picks a character set from a codeset name and writes single code page 437 characters or whole
 * UTF-8 texts in it. Both writers try the set itself first and CP437_ASCII_FALLBACK last, and keep
 * no state between calls.
 */
#include "platform/text/text_encoding.h"

#include <optional>

#include "platform/text/cp437.h"

namespace kestuvan {

TextEncoding encoding_of_codeset(std::string_view codeset) {
  std::string name;
  for (const char c : codeset) {
    // Case and separators are folded away, so "utf-8" and "UTF8" compare equal.
    if (c != '-' && c != '_') name += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  if (name == "UTF8") return TextEncoding::Utf8;
  if (name == "ISO88591") return TextEncoding::Latin1;
  if (name == "ISO885915") return TextEncoding::Latin9;
  return TextEncoding::Ascii;
}

void append_cp437(std::string& out, std::uint8_t character, TextEncoding encoding) {
  const char32_t code = CP437_TO_UNICODE[character];
  if (encoding == TextEncoding::Utf8) {
    append_utf8(out, code);
    return;
  }
  // Tests the mapped code, not the byte: 0x00 maps to U+0020 and leaves here as a space.
  if (code >= 0x20 && code < 0x7F) {
    out.push_back(static_cast<char>(code));
    return;
  }
  if (encoding != TextEncoding::Ascii) {
    if (const auto byte = latin_from_unicode(code, encoding == TextEncoding::Latin9)) {
      out.push_back(static_cast<char>(*byte));
      return;
    }
  }
  out.push_back(CP437_ASCII_FALLBACK[character]);
}

std::string text_in_encoding(std::string_view utf8, TextEncoding encoding) {
  std::string out;
  for (std::size_t at = 0; at < utf8.size();) {
    const std::optional<char32_t> code = decode_utf8(utf8, at);
    if (!code) {
      ++at;  // a malformed byte is skipped alone
      out.push_back('?');
      continue;
    }
    // Checked after decoding, so a C1 control coded in two bytes, such as C2 9B, is dropped too.
    if (*code < 0x20 || *code == 0x7F || (*code >= 0x80 && *code < 0xA0)) continue;
    if (*code < 0x80 || encoding == TextEncoding::Utf8) {
      append_utf8(out, *code);
    } else if (const auto latin =
                   encoding == TextEncoding::Ascii
                       ? std::nullopt
                       : latin_from_unicode(*code, encoding == TextEncoding::Latin9)) {
      out.push_back(static_cast<char>(*latin));
    } else if (const auto cp437 = cp437_from_unicode(*code)) {
      // In ASCII, U+03C0 is found at 0xE3 and becomes 'p'.
      out.push_back(CP437_ASCII_FALLBACK[*cp437]);
    } else {
      out.push_back('?');
    }
  }
  return out;
}

}  // namespace kestuvan
