/*
 * Matches typed bytes against a table of escape sequences, which the constructor fills and
 * add_sequence extends. Bytes pass from feed to take_byte, which hands them to the escape matcher
 * while a sequence is open, to the UTF-8 or Latin path from 0x80 up, and otherwise maps them
 * directly. An ESC is ambiguous until more bytes or enough time arrive, so escape_ and last_byte_
 * carry an open sequence from one call to the next. A caller therefore has to ask deadline how
 * long to wait and call expire when nothing more comes.
 */
#include "platform/terminal/terminal_keys.h"

#include "platform/text/cp437.h"

namespace kestuvan {
namespace {

constexpr std::uint8_t ESC = 0x1B;
// Bounds what add_sequence accepts and how far an unknown sequence may grow before
// take_escape_byte drops it, so escape_ cannot grow without limit.
constexpr std::size_t LONGEST_SEQUENCE = 32;

constexpr PcScanCodes UP = PC_UP;
constexpr PcScanCodes DOWN = PC_DOWN;
constexpr PcScanCodes LEFT = PC_LEFT;
constexpr PcScanCodes RIGHT = PC_RIGHT;
constexpr PcScanCodes HOME = PC_HOME;
constexpr PcScanCodes END = PC_END;
constexpr PcScanCodes PAGE_UP = PC_PAGE_UP;
constexpr PcScanCodes PAGE_DOWN = PC_PAGE_DOWN;
constexpr PcScanCodes INSERT = PC_INSERT;
constexpr PcScanCodes DELETE = PC_DELETE;
constexpr PcScanCodes function_key(int number) { return pc_function_key(number); }

// xterm's modifier parameter is 1 plus Shift 1, Alt 2, Ctrl 4 (Meta 8 is not used).
PcKey with_modifier(PcScanCodes codes, int parameter) {
  // Parameter 5 leaves bits 4, Ctrl. Where modifiers are combined the first match wins: parameter
  // 6 leaves 5, Ctrl and Shift, and gives the Ctrl code.
  const int bits = parameter - 1;
  if (bits & 4) return extended_key(codes.ctrl);
  if (bits & 2) return extended_key(codes.alt);
  if (bits & 1) return extended_key(codes.shift);
  return extended_key(codes.plain);
}

struct FinalKey {
  char final;  // CSI 1;m X and SS3 X
  PcScanCodes codes;
};
constexpr FinalKey FINAL_KEYS[] = {
    {'A', UP},
    {'B', DOWN},
    {'C', RIGHT},
    {'D', LEFT},
    {'H', HOME},
    {'F', END},
    {'P', function_key(1)},
    {'Q', function_key(2)},
    {'R', function_key(3)},
    {'S', function_key(4)},
};

struct TildeKey {
  int number;  // CSI n ~ and CSI n;m ~
  PcScanCodes codes;
};
// A table and not a formula, because the numbers have gaps: F5 is 15 but F6 is 17, and F10 is 21
// but F11 is 23. Home and End have two numbers each, as terminals differ.
constexpr TildeKey TILDE_KEYS[] = {
    {1, HOME},
    {2, INSERT},
    {3, DELETE},
    {4, END},
    {5, PAGE_UP},
    {6, PAGE_DOWN},
    {7, HOME},
    {8, END},
    {11, function_key(1)},
    {12, function_key(2)},
    {13, function_key(3)},
    {14, function_key(4)},
    {15, function_key(5)},
    {17, function_key(6)},
    {18, function_key(7)},
    {19, function_key(8)},
    {20, function_key(9)},
    {21, function_key(10)},
    {23, function_key(11)},
    {24, function_key(12)},
};

// Alt with a letter or digit: the PC gives the scan code of that key and character 0.
std::optional<PcKey> alt_key(std::uint8_t byte) {
  // Scan codes of a..z.
  constexpr std::uint8_t LETTERS[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                        0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                        0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  if (byte >= 'a' && byte <= 'z') return extended_key(LETTERS[byte - 'a']);
  if (byte >= 'A' && byte <= 'Z') return extended_key(LETTERS[byte - 'A']);
  // The codes of 1 to 9 are consecutive: '3' gives 0x78 + 2 = 0x7A and '9' gives 0x80. The 0 comes
  // after the 9, hence 0x81 below.
  if (byte >= '1' && byte <= '9') return extended_key(static_cast<std::uint8_t>(0x78 + byte - '1'));
  if (byte == '0') return extended_key(0x81);
  return std::nullopt;
}

// A CSI or SS3 sequence ends with its final byte; the Linux console's F1..F5 are ESC [ [ X.
bool sequence_complete(std::string_view bytes) {
  // The fourth byte ends this form whatever it is: ESC [ [ 5 is complete although 5 (0x35) lies
  // below the range of final bytes.
  if (bytes.size() >= 3 && bytes[1] == '[' && bytes[2] == '[') return bytes.size() >= 4;
  // Not to be asked about two bytes, since the [ or O after ESC lies in this range itself;
  // take_escape_byte settles that length before it calls.
  const auto last = static_cast<std::uint8_t>(bytes.back());
  return last >= 0x40 && last <= 0x7E;
}

}  // namespace

KeyDecoder::KeyDecoder() {
  const std::string csi = "\x1b[";
  const std::string ss3 = "\x1bO";
  for (const auto& [final, codes] : FINAL_KEYS) {
    sequences_[csi + final] = extended_key(codes.plain);
    sequences_[ss3 + final] = extended_key(codes.plain);
    // Parameter 1 would mean no modifier, so the loop starts at 2; 8 is Shift, Alt and Ctrl
    // together.
    for (int parameter = 2; parameter <= 8; ++parameter) {
      sequences_[csi + "1;" + std::to_string(parameter) + final] = with_modifier(codes, parameter);
    }
  }
  for (const auto& [number, codes] : TILDE_KEYS) {
    const std::string start = csi + std::to_string(number);
    sequences_[start + '~'] = extended_key(codes.plain);
    for (int parameter = 2; parameter <= 8; ++parameter) {
      sequences_[start + ';' + std::to_string(parameter) + '~'] = with_modifier(codes, parameter);
    }
    // rxvt: ^ Ctrl, $ Shift, @ Ctrl+Shift.
    sequences_[start + '^'] = extended_key(codes.ctrl);
    sequences_[start + '$'] = extended_key(codes.shift);
    sequences_[start + '@'] = extended_key(codes.ctrl);
  }
  for (int i = 0; i < 5; ++i) {
    sequences_[csi + '[' + static_cast<char>('A' + i)] = extended_key(function_key(i + 1).plain);
  }
  // rxvt: Shift and Ctrl with the arrows.
  constexpr std::pair<char, PcScanCodes> RXVT_ARROWS[] = {
      {'a', UP}, {'b', DOWN}, {'c', RIGHT}, {'d', LEFT}};
  for (const auto& [final, codes] : RXVT_ARROWS) {
    sequences_[csi + final] = extended_key(codes.shift);
    sequences_[ss3 + final] = extended_key(codes.ctrl);
  }
  sequences_[csi + 'Z'] = KEY_SHIFT_TAB;
  // The numeric keypad in application mode.
  sequences_[ss3 + 'M'] = character_key(13);
  // The letters run in step with ASCII from '*' on: '*' is j, '0' lies six places further and is
  // p, '9' is y.
  for (const char typed : std::string_view("*+,-./0123456789")) {
    sequences_[ss3 + static_cast<char>(typed - '*' + 'j')] =
        character_key(static_cast<std::uint8_t>(typed));
  }
  sequences_[ss3 + 'X'] = character_key('=');
}

// Unsuitable sequences are ignored without a word. If the new one is also the start of a longer
// one, its key is given only at the timeout.
void KeyDecoder::add_sequence(std::string_view bytes, PcKey key) {
  if (bytes.size() < 2 || bytes.size() > LONGEST_SEQUENCE || bytes[0] != '\x1b') return;
  sequences_[std::string(bytes)] = key;
}

void KeyDecoder::feed(std::span<const std::uint8_t> bytes, KeyClock::time_point now,
                      std::vector<PcKey>& keys) {
  for (const std::uint8_t byte : bytes) {
    // Checked before the byte is taken, so an ESC left from an earlier read becomes the Esc key
    // instead of joining this byte. Bytes of the same read share `now` and cannot time out against
    // each other.
    expire(now, keys);
    take_byte(byte, keys);
    last_byte_ = now;
  }
}

std::optional<KeyClock::time_point> KeyDecoder::deadline() const {
  if (escape_.empty()) return std::nullopt;
  return last_byte_ + ESCAPE_TIMEOUT;
}

void KeyDecoder::expire(KeyClock::time_point now, std::vector<PcKey>& keys) {
  // Equality counts as expired, so a caller that wakes exactly at deadline() makes progress
  // instead of getting the same deadline again.
  if (!escape_.empty() && now - last_byte_ >= ESCAPE_TIMEOUT) settle_escape(keys);
}

void KeyDecoder::take_byte(std::uint8_t byte, std::vector<PcKey>& keys) {
  if (!escape_.empty()) {
    take_escape_byte(byte, keys);
    return;
  }
  if (byte >= 0x80) {
    if (encoding_ == TextEncoding::Utf8) {
      take_utf8_byte(byte, keys);
    } else if (encoding_ != TextEncoding::Ascii) {
      // The byte goes through Unicode to code page 437; a character missing from either step gives
      // no key.
      const auto code = unicode_from_latin(byte, encoding_ == TextEncoding::Latin9);
      if (const auto character = code ? cp437_from_unicode(*code) : std::nullopt) {
        keys.push_back(character_key(*character));
      }
    }
    return;
  }
  utf8_missing_ = 0;  // an unfinished UTF-8 character is dropped
  switch (byte) {
    case ESC:
      escape_.push_back('\x1b');
      break;
    case 0x00:  // Ctrl+@ gives the PC's Ctrl+2, never the break key's 0, 0
      keys.push_back(extended_key(0x03));
      break;
    case '\n':
    case '\r':
      keys.push_back(character_key(13));
      break;
    case 0x7F:
      keys.push_back(character_key(8));
      break;
    default:
      keys.push_back(character_key(byte));
  }
}

void KeyDecoder::take_escape_byte(std::uint8_t byte, std::vector<PcKey>& keys) {
  escape_.push_back(static_cast<char>(byte));
  const auto exact = sequences_.find(escape_);
  const bool extends = some_sequence_extends(escape_);
  // A key is given at once only if no longer sequence starts with the same bytes; otherwise the
  // decision waits for the next byte or for settle_escape.
  if (exact != sequences_.end() && !extends) {
    keys.push_back(exact->second);
    escape_.clear();
    return;
  }
  if (extends) return;
  if (byte < 0x20 || byte >= 0x7F) {
    // A control byte continues no sequence: a lone ESC was Esc, a begun sequence is dropped.
    escape_.pop_back();
    if (escape_.size() == 1) keys.push_back(character_key(ESC));
    // Must be empty before take_byte is called, or the byte would come straight back here. ESC
    // followed by Enter thus gives both keys.
    escape_.clear();
    take_byte(byte, keys);
    return;
  }
  if (escape_.size() == 2) {
    if (const auto alt = alt_key(byte)) keys.push_back(*alt);  // Alt with other keys is dropped
    escape_.clear();
    return;
  }
  // Until its final byte an unknown sequence is swallowed: ESC [ 9 9 ~ gives no key, where
  // dropping it sooner would type the rest as characters.
  if (sequence_complete(escape_) || escape_.size() >= LONGEST_SEQUENCE) {
    escape_.clear();  // a sequence of no key we know
  }
}

void KeyDecoder::settle_escape(std::vector<PcKey>& keys) {
  if (escape_.size() == 1) {
    keys.push_back(character_key(ESC));
  } else if (const auto exact = sequences_.find(escape_); exact != sequences_.end()) {
    keys.push_back(exact->second);
  } else if (escape_ == "\x1bO") {
    // ESC O starts the SS3 sequences too, so only silence after it shows that it was Alt with O.
    // alt_key has a value for any letter, so the dereference holds.
    keys.push_back(*alt_key('O'));
  }
  escape_.clear();
}

void KeyDecoder::take_utf8_byte(std::uint8_t byte, std::vector<PcKey>& keys) {
  if (utf8_missing_ > 0 && (byte & 0xC0) == 0x80) {
    // Six bits join per continuation byte: C3 A9 starts with 3 and ends as 3 * 64 + 0x29 = 0xE9.
    utf8_code_ = (utf8_code_ << 6) | (byte & 0x3Fu);
    if (--utf8_missing_ > 0) return;
    // Two-byte characters need no such test, because the lead bytes C0 and C1 are not accepted
    // below.
    const bool overlong = (utf8_length_ == 3 && utf8_code_ < 0x800) ||
                          (utf8_length_ == 4 && (utf8_code_ < 0x10000 || utf8_code_ > 0x10FFFF));
    if (overlong) return;
    if (const auto character = cp437_from_unicode(utf8_code_)) {
      keys.push_back(character_key(*character));
    }
    return;
  }
  // A lead byte; a stray continuation byte or an invalid lead is dropped.
  utf8_missing_ = 0;
  if (byte >= 0xC2 && byte <= 0xDF) {
    utf8_code_ = byte & 0x1Fu;
    utf8_missing_ = 1;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    utf8_code_ = byte & 0x0Fu;
    utf8_missing_ = 2;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    utf8_code_ = byte & 0x07u;
    utf8_missing_ = 3;
  }
  // Kept apart from utf8_missing_, which has counted down to 0 by the time the overlong test needs
  // the length: lead E2 gives 2 missing and length 3.
  utf8_length_ = utf8_missing_ + 1;
}

bool KeyDecoder::some_sequence_extends(const std::string& bytes) const {
  // The map is sorted, so strings that begin with `bytes` follow directly after it and looking at
  // the first greater one is enough.
  const auto next = sequences_.upper_bound(bytes);
  return next != sequences_.end() && next->first.size() > bytes.size() &&
         next->first.compare(0, bytes.size(), bytes) == 0;
}

}  // namespace kestuvan
