#pragma once
// The character set of the terminal's locale, and code page 437 characters and UTF-8 texts
// written in it.

#include <cstdint>
#include <string>
#include <string_view>

namespace kestuvan {

// The code page 437 characters the character set holds are written in it, every other one as
// its ASCII fallback (CP437_ASCII_FALLBACK in platform/text/cp437.h).
enum class TextEncoding : std::uint8_t { Utf8, Latin1, Latin9, Ascii };

// From nl_langinfo(CODESET): UTF-8, ISO-8859-1, ISO-8859-15, anything else is ASCII.
TextEncoding encoding_of_codeset(std::string_view codeset);

// One code page 437 character as the terminal shows it: one cell, so the grid keeps its place.
void append_cp437(std::string& out, std::uint8_t character, TextEncoding encoding);

// A UTF-8 text (a title: "38 µs") in the terminal's character set, each character it lacks as
// the screen shows it ("38 us" in ASCII), control characters left out.
std::string text_in_encoding(std::string_view utf8, TextEncoding encoding);

}  // namespace kestuvan
