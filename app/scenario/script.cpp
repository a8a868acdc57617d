/*
 * Turns script text into set-up values and an ordered list of run directives, or into one error
 * with its line number. parse_script cuts the text into lines and looks up each first word in
 * DIRECTIVES; the reader found there checks the rest and writes into the Script that ScriptReading
 * refers to. Most readers of run directives also set its running flag, after which set-up lines
 * are refused. Key text has a parser of its own, parse_key_text, whose keys are queued as they are
 * or turned into input bytes. The first problem ends the parse.
 */
#include "app/scenario/script.h"

#include <array>
#include <charconv>
#include <limits>

#include "platform/text/cp437.h"

namespace kestuvan {
namespace {

struct ExtendedKey {
  std::string_view name;
  std::uint8_t scan;
};

// Names are compared exactly, case included. Each becomes a key with character code 0 and this
// scan code, so {Break} is the key with both at 0.
constexpr std::array<ExtendedKey, 29> EXTENDED_KEYS = {{
    {"Left", 0x4B},      {"Right", 0x4D},    {"Up", 0x48},        {"Down", 0x50},
    {"Home", 0x47},      {"End", 0x4F},      {"PgUp", 0x49},      {"PgDn", 0x51},
    {"Ins", 0x52},       {"Del", 0x53},      {"F1", 0x3B},        {"F2", 0x3C},
    {"F3", 0x3D},        {"F4", 0x3E},       {"F5", 0x3F},        {"F6", 0x40},
    {"F7", 0x41},        {"F8", 0x42},       {"F9", 0x43},        {"F10", 0x44},
    {"F11", 0x85},       {"F12", 0x86},      {"Ctrl+Left", 0x73}, {"Ctrl+Right", 0x74},
    {"Ctrl+Home", 0x77}, {"Ctrl+End", 0x75}, {"Ctrl+PgUp", 0x84}, {"Ctrl+PgDn", 0x76},
    {"Break", 0x00},
}};

// The ceiling, 4294967295, for the N of "sample V xN" and "tick N" and the K of "tick-at-check K".
constexpr std::uint64_t LARGEST_COUNT = std::numeric_limits<std::uint32_t>::max();

bool is_blank(char character) { return character == ' ' || character == '\t'; }

// The words are views into the text, which has to outlive them. Runs of blanks count as one gap,
// and blanks at either end give no empty word.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && is_blank(text[at])) {
      ++at;
    }
    const std::size_t start = at;
    while (at < text.size() && !is_blank(text[at])) {
      ++at;
    }
    if (at > start) {
      words.push_back(text.substr(start, at - start));
    }
  }
  return words;
}

std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t largest) {
  std::uint64_t value = 0;
  if (text.empty()) {
    return std::nullopt;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so the end test refuses "12a". Signs
  // and leading blanks fail as well, a number too large for 64 bits sets the error, and leading
  // zeros are accepted.
  if (error != std::errc{} || end != text.data() + text.size() || value > largest) {
    return std::nullopt;
  }
  return value;
}

std::optional<int> hex_digit(char character) {
  if (character >= '0' && character <= '9') {
    return character - '0';
  }
  if (character >= 'a' && character <= 'f') {
    return character - 'a' + 10;
  }
  if (character >= 'A' && character <= 'F') {
    return character - 'A' + 10;
  }
  return std::nullopt;
}

std::optional<std::uint8_t> parse_sample_value(std::string_view text) {
  // A bare "0x" does not get in here and is then refused as a decimal. One or two digits are
  // taken: "0xA7" gives 10 * 16 + 7 = 167, and "0x100" is refused, so the value fits a byte.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    const std::string_view digits = text.substr(2);
    if (digits.size() > 2) {
      return std::nullopt;
    }
    int value = 0;
    for (const char character : digits) {
      const auto digit = hex_digit(character);
      if (!digit) {
        return std::nullopt;
      }
      value = value * 16 + *digit;
    }
    return static_cast<std::uint8_t>(value);
  }
  const auto value = parse_decimal(text, 255);
  if (!value) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(*value);
}

// HH:MM:SS.CC, two digits each.
std::optional<std::uint32_t> parse_time_of_day(std::string_view text) {
  // The fixed length and separator places make each field exactly two characters, so "9:05:30.25"
  // is refused and needs its leading zero.
  if (text.size() != 11 || text[2] != ':' || text[5] != ':' || text[8] != '.') {
    return std::nullopt;
  }
  const auto field = [text](std::size_t at, std::uint64_t largest) {
    return parse_decimal(text.substr(at, 2), largest);
  };
  const auto hours = field(0, 23);
  const auto minutes = field(3, 59);
  const auto seconds = field(6, 59);
  const auto hundredths = field(9, 99);
  if (!hours || !minutes || !seconds || !hundredths) {
    return std::nullopt;
  }
  // 01:02:03.04 gives ((1 * 60 + 2) * 60 + 3) * 100 + 4 = 372304. The latest time, 23:59:59.99,
  // gives 8639999 and fits easily in 32 bits.
  return static_cast<std::uint32_t>(((*hours * 60 + *minutes) * 60 + *seconds) * 100 + *hundredths);
}

// ASCII as it is; above it the code page's characters, and its pictures of the control codes.
std::optional<std::uint8_t> cp437_byte(char32_t code) {
  if (code < 0x80) {
    return static_cast<std::uint8_t>(code);
  }
  if (const auto byte = cp437_from_unicode(code)) {
    return byte;
  }
  // The search starts at 0x01, so a picture character cannot turn into byte 0 here.
  for (std::uint8_t byte = 0x01; byte < 0x20; ++byte) {
    if (CP437_TO_UNICODE[byte] == code) {
      return byte;
    }
  }
  return std::nullopt;
}

std::optional<std::uint8_t> simple_escape(char character) {
  switch (character) {
    case 'r':
      return 13;
    case 't':
      return 9;
    case 'e':
      return 27;
    case 'b':
      return 8;
    case '\\':
      return '\\';
    // A plain { opens a key name in parse_key_text, so the character itself needs this escape.
    // There is no escape for a line feed; \x0A gives one.
    case '{':
      return '{';
    default:
      return std::nullopt;
  }
}

ScriptError error_at(int line, std::string message) {
  return ScriptError{line, std::move(message)};
}

Directive make_directive(DirectiveKind kind, int line) {
  Directive directive;
  directive.kind = kind;
  directive.line = line;
  return directive;
}

// The script as it is read, and where the reading stands.
struct ScriptReading {
  Script& script;
  bool running = false;  // a run directive has come; set-up directives may no longer
  int line_number = 0;
};

// Both views point into the script text. The line has lost its leading blanks but keeps its
// trailing ones, which count as keys in a keys line.
struct DirectiveLine {
  std::string_view word;
  std::string_view line;  // from the word to the end of the line
  std::size_t word_end;
};

// Each directive's reader: nullopt when the line was taken, else what is wrong with it.
using DirectiveReader = std::optional<std::string> (*)(ScriptReading& reading,
                                                       const DirectiveLine& line);

std::optional<std::string> read_keys(ScriptReading& reading, const DirectiveLine& line) {
  const std::string word(line.word);
  // The word ends at a blank or at the end of the line, so this catches a line with the word
  // alone. A blank with nothing after it gets past and is refused by parse_key_text.
  if (line.word_end >= line.line.size()) {
    return word + " needs a blank and a text";
  }
  const bool input = line.word == "input";
  std::string message;
  // Skips exactly one blank and takes the rest as it stands, without splitting it into words:
  // "keys" followed by two blanks and "ab" gives three keys, a blank, a and b.
  const auto keys = parse_key_text(line.line.substr(line.word_end + 1),
                                   input ? KeyTextUse::Input : KeyTextUse::Keys, message);
  if (!keys) {
    return word + ": " + message;
  }
  Script& script = reading.script;
  if (input) {
    // No later line could still redirect standard input, since this directive would already have
    // closed the set-up part, so the error can be given at once.
    if (!script.stdin_redirected) {
      return "input without stdin redirected";
    }
    for (const PcKey key : *keys) {
      script.input.push_back(static_cast<char>(input_byte(key)));
    }
    // The bytes are already gathered in script.input and can be read from the start of the run.
    // The directive itself carries none and only marks the place.
    script.run.push_back(make_directive(DirectiveKind::Input, reading.line_number));
  } else {
    Directive directive = make_directive(DirectiveKind::Keys, reading.line_number);
    directive.keys = *keys;
    script.run.push_back(std::move(directive));
  }
  reading.running = true;
  return std::nullopt;
}

std::optional<std::string> read_setup(ScriptReading& reading, const DirectiveLine& line) {
  const std::vector<std::string_view> words = split_words(line.line);
  // One reader serves three words: display takes "unavailable", stdout and stdin take
  // "redirected". Any other word count or second word is an error.
  const std::string_view expected = line.word == "display" ? "unavailable" : "redirected";
  if (words.size() != 2 || words[1] != expected) {
    return "expected \"" + std::string(line.word) + " " + std::string(expected) + "\"";
  }
  if (reading.running) {
    return "a setup directive after a run directive";
  }
  Script& script = reading.script;
  if (line.word == "stdout") {
    script.stdout_redirected = true;
  } else if (line.word == "stdin") {
    script.stdin_redirected = true;
  } else {
    script.display_unavailable = true;
  }
  return std::nullopt;
}

std::optional<std::string> read_clock(ScriptReading& reading, const DirectiveLine& line) {
  const std::vector<std::string_view> words = split_words(line.line);
  const auto hundredths = words.size() == 2 ? parse_time_of_day(words[1]) : std::nullopt;
  if (!hundredths) {
    return "expected \"clock HH:MM:SS.CC\" with a time of day";
  }
  // Before the first run directive the time becomes the start time, and a second such line
  // replaces the first. Later it is a directive carried out in its turn. Neither case sets
  // running, so set-up lines may still follow an early clock.
  if (reading.running) {
    Directive directive = make_directive(DirectiveKind::Clock, reading.line_number);
    directive.hundredths = *hundredths;
    reading.script.run.push_back(std::move(directive));
  } else {
    reading.script.start_hundredths = *hundredths;
  }
  return std::nullopt;
}

std::optional<std::string> read_sample(ScriptReading& reading, const DirectiveLine& line) {
  const std::vector<std::string_view> words = split_words(line.line);
  // The line begins with the directive's word, so there is at least one word and the subtraction
  // cannot wrap below zero.
  const std::size_t arguments = words.size() - 1;
  if (arguments < 1 || arguments > 2) {
    return "expected \"sample V\" or \"sample V xN\"";
  }
  const auto value = parse_sample_value(words[1]);
  if (!value) {
    return "a sample is 0 to 255, in decimal or as 0xHH";
  }
  std::uint64_t count = 1;
  if (arguments == 2) {
    // The size test refuses a lone "x" before the digits are cut off. "x250" gives 250, while "x0"
    // parses and is refused just below.
    const auto repeat = words[2].size() > 1 && words[2][0] == 'x'
                            ? parse_decimal(words[2].substr(1), LARGEST_COUNT)
                            : std::nullopt;
    if (!repeat || *repeat == 0) {
      return "expected xN after the sample, N from 1";
    }
    count = *repeat;
  }
  Directive directive = make_directive(DirectiveKind::Sample, reading.line_number);
  directive.value = *value;
  directive.count = count;
  reading.script.run.push_back(std::move(directive));
  reading.running = true;
  return std::nullopt;
}

std::optional<std::string> read_tick(ScriptReading& reading, const DirectiveLine& line) {
  const std::vector<std::string_view> words = split_words(line.line);
  const std::size_t arguments = words.size() - 1;
  const bool at_check = line.word == "tick-at-check";
  // A bare "tick" keeps this 1. "tick-at-check" has no default, and the argument test below
  // refuses it without a number.
  std::optional<std::uint64_t> count = 1;
  if (arguments > 1 || (at_check && arguments == 0)) {
    return at_check ? "expected \"tick-at-check K\"" : "expected \"tick\" or \"tick N\"";
  }
  if (arguments == 1) {
    count = parse_decimal(words[1], LARGEST_COUNT);
  }
  if (!count || *count == 0) {
    return std::string(line.word) + " takes a whole number from 1";
  }
  Directive directive = make_directive(at_check ? DirectiveKind::TickAtCheck : DirectiveKind::Tick,
                                       reading.line_number);
  directive.count = *count;
  reading.script.run.push_back(std::move(directive));
  reading.running = true;
  return std::nullopt;
}

std::optional<std::string> read_dump(ScriptReading& reading, const DirectiveLine& line) {
  if (split_words(line.line).size() != 1) {
    return "dump takes nothing";
  }
  reading.script.run.push_back(make_directive(DirectiveKind::Dump, reading.line_number));
  reading.running = true;
  return std::nullopt;
}

struct DirectiveEntry {
  std::string_view word;
  DirectiveReader read;
};

// parse_script compares the whole word, so "tick" does not match "tick-at-check". Readers shared
// by several words tell them apart by the word in DirectiveLine, so a new word given to such a
// reader needs handling there too.
constexpr std::array DIRECTIVES{
    DirectiveEntry{"keys", read_keys},          DirectiveEntry{"input", read_keys},
    DirectiveEntry{"stdout", read_setup},       DirectiveEntry{"stdin", read_setup},
    DirectiveEntry{"display", read_setup},      DirectiveEntry{"clock", read_clock},
    DirectiveEntry{"sample", read_sample},      DirectiveEntry{"tick", read_tick},
    DirectiveEntry{"tick-at-check", read_tick}, DirectiveEntry{"dump", read_dump},
};

}  // namespace

// Reads from left to right and tries a backslash escape, then a name in braces, then a plain
// character. Ordinary keys carry a character code and scan 0, named keys the reverse. On failure
// it returns nullopt with the reason in message; a returned list has at least one key.
std::optional<std::vector<PcKey>> parse_key_text(std::string_view text, KeyTextUse use,
                                                 std::string& message) {
  std::vector<PcKey> keys;
  std::size_t at = 0;
  while (at < text.size()) {
    const char character = text[at];
    if (character == '\\') {
      if (at + 1 >= text.size()) {
        message = "a backslash ends the text; write \\\\ for the key \\";
        return std::nullopt;
      }
      const char escape = text[at + 1];
      if (escape == 'x') {
        // Each digit's place is checked against the end of the text before it is read, so a
        // cut-off "\x1" is an error. "\x1B" gives 1 * 16 + 11 = 27.
        const auto high = at + 2 < text.size() ? hex_digit(text[at + 2]) : std::nullopt;
        const auto low = at + 3 < text.size() ? hex_digit(text[at + 3]) : std::nullopt;
        if (!high || !low) {
          message = "\\x needs two hexadecimal digits";
          return std::nullopt;
        }
        const auto code = static_cast<std::uint8_t>(*high * 16 + *low);
        // As a key, code 0 with scan 0 would be the same as {Break}, so that has to be written by
        // name. In input text it is an ordinary zero byte.
        if (code == 0 && use == KeyTextUse::Keys) {
          message = "\\x00 is no ordinary key; write {Break} for the break key";
          return std::nullopt;
        }
        keys.push_back(PcKey{code, 0});
        at += 4;
        continue;
      }
      const auto code = simple_escape(escape);
      if (!code) {
        message = std::string("unknown escape \\") + escape;
        return std::nullopt;
      }
      keys.push_back(PcKey{*code, 0});
      at += 2;
      continue;
    }
    if (character == '{') {
      const std::size_t close = text.find('}', at);
      if (close == std::string_view::npos) {
        message = "{ without }; write \\{ for the key {";
        return std::nullopt;
      }
      // For "{F1}" at 0 the closing brace is at 3, so the name is the 2 characters from 1, and
      // reading goes on at 4.
      const std::string_view name = text.substr(at + 1, close - at - 1);
      const ExtendedKey* found = nullptr;
      for (const ExtendedKey& key : EXTENDED_KEYS) {
        if (key.name == name) {
          found = &key;
        }
      }
      if (found == nullptr) {
        message = "unknown key {" + std::string(name) + "}";
        return std::nullopt;
      }
      keys.push_back(PcKey{0, found->scan});
      at = close + 1;
      continue;
    }
    // decode_utf8 moves at past the character it reads; this branch has no step of its own, and
    // the loop depends on that to go forward.
    const auto code = decode_utf8(text, at);
    if (!code) {
      message = "the text is not UTF-8";
      return std::nullopt;
    }
    const auto byte = cp437_byte(*code);
    // A raw zero byte in the script is refused for both uses; input text can still hold one
    // written as \x00.
    if (!byte || *byte == 0) {
      message = "a character that code page 437 does not have";
      return std::nullopt;
    }
    keys.push_back(PcKey{*byte, 0});
  }
  if (keys.empty()) {
    message = "no keys after the word";
    return std::nullopt;
  }
  return keys;
}

// After an error the script holds only what was read before the bad line, so callers have to look
// at error before using it.
ScriptParse parse_script(std::string_view text) {
  ScriptParse parse;
  ScriptReading reading{parse.script};
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) {
      // A last line without a line feed runs to the end of the text; at then lands beyond the end
      // and the loop stops.
      end = text.size();
    }
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++reading.line_number;
    // Drops the carriage return of a CR LF line ending, which would otherwise become part of the
    // last word or an extra key.
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    std::size_t first = 0;
    while (first < line.size() && is_blank(line[first])) {
      ++first;
    }
    // Only a # that comes first on the line makes a comment; in "keys a#b" it is a key. Skipped
    // lines are already counted, so error messages give the line as numbered in the script.
    if (first == line.size() || line[first] == '#') {
      continue;
    }
    line.remove_prefix(first);
    std::size_t word_end = 0;
    while (word_end < line.size() && !is_blank(line[word_end])) {
      ++word_end;
    }
    const std::string_view word = line.substr(0, word_end);
    const DirectiveEntry* entry = nullptr;
    for (const DirectiveEntry& candidate : DIRECTIVES) {
      if (candidate.word == word) {
        entry = &candidate;
      }
    }
    std::optional<std::string> problem =
        entry == nullptr ? "unknown directive \"" + std::string(word) + "\""
                         : entry->read(reading, DirectiveLine{word, line, word_end});
    if (problem) {
      parse.error = error_at(reading.line_number, std::move(*problem));
      return parse;
    }
  }
  return parse;
}

}  // namespace kestuvan
