/*
 * Turns SDL key-down and text events into PC keys, each a character paired with a scan code.
 * Key-downs pass through a chain of mappings for Break, keypad, extended, control and chord keys,
 * and the first match wins. A plain character key matches none of them and is delivered by the
 * text event that follows it. One flag carries over from a key-down to the next text event, so a
 * translator must see the events in the order they arrive.
 */
#include "platform/window/window_keys.h"

#include "console/pc_keys.h"
#include "platform/text/cp437.h"

namespace kestuvan {

namespace {

constexpr PcKey ordinary(std::uint8_t character, std::uint8_t scan) { return {character, scan}; }
constexpr PcKey extended(std::uint8_t scan) { return {0, scan}; }

struct ExtendedKey {
  SDL_Scancode key;
  PcScanCodes codes;
};

constexpr std::array<ExtendedKey, 22> EXTENDED_KEYS = {{
    {SDL_SCANCODE_F1, pc_function_key(1)},
    {SDL_SCANCODE_F2, pc_function_key(2)},
    {SDL_SCANCODE_F3, pc_function_key(3)},
    {SDL_SCANCODE_F4, pc_function_key(4)},
    {SDL_SCANCODE_F5, pc_function_key(5)},
    {SDL_SCANCODE_F6, pc_function_key(6)},
    {SDL_SCANCODE_F7, pc_function_key(7)},
    {SDL_SCANCODE_F8, pc_function_key(8)},
    {SDL_SCANCODE_F9, pc_function_key(9)},
    {SDL_SCANCODE_F10, pc_function_key(10)},
    {SDL_SCANCODE_F11, pc_function_key(11)},
    {SDL_SCANCODE_F12, pc_function_key(12)},
    {SDL_SCANCODE_HOME, PC_HOME},
    {SDL_SCANCODE_UP, PC_UP},
    {SDL_SCANCODE_PAGEUP, PC_PAGE_UP},
    {SDL_SCANCODE_LEFT, PC_LEFT},
    {SDL_SCANCODE_RIGHT, PC_RIGHT},
    {SDL_SCANCODE_END, PC_END},
    {SDL_SCANCODE_DOWN, PC_DOWN},
    {SDL_SCANCODE_PAGEDOWN, PC_PAGE_DOWN},
    {SDL_SCANCODE_INSERT, PC_INSERT},
    {SDL_SCANCODE_DELETE, PC_DELETE},
}};

// The keypad keys that act as the cursor block while Num Lock is off.
constexpr std::array<std::pair<SDL_Scancode, SDL_Scancode>, 10> KEYPAD_CURSOR_KEYS = {{
    {SDL_SCANCODE_KP_7, SDL_SCANCODE_HOME},
    {SDL_SCANCODE_KP_8, SDL_SCANCODE_UP},
    {SDL_SCANCODE_KP_9, SDL_SCANCODE_PAGEUP},
    {SDL_SCANCODE_KP_4, SDL_SCANCODE_LEFT},
    {SDL_SCANCODE_KP_6, SDL_SCANCODE_RIGHT},
    {SDL_SCANCODE_KP_1, SDL_SCANCODE_END},
    {SDL_SCANCODE_KP_2, SDL_SCANCODE_DOWN},
    {SDL_SCANCODE_KP_3, SDL_SCANCODE_PAGEDOWN},
    {SDL_SCANCODE_KP_0, SDL_SCANCODE_INSERT},
    {SDL_SCANCODE_KP_PERIOD, SDL_SCANCODE_DELETE},
}};

struct Modifiers {
  bool shift, ctrl, alt;
};

Modifiers modifiers_of(std::uint16_t mod) {
  // Right Alt is AltGr on most layouts and types characters, so only left Alt counts as Alt.
  const bool alt_gr = (mod & (KMOD_RALT | KMOD_MODE)) != 0;
  return {(mod & KMOD_SHIFT) != 0, (mod & KMOD_CTRL) != 0, (mod & KMOD_LALT) != 0 && !alt_gr};
}

// A key has one code per modifier, and Ctrl outranks Alt, which outranks Shift: Ctrl+Shift+F1
// gives the Ctrl code. The character is 0 in each case, which leaves the scan code to tell these
// keys apart.
std::optional<PcKey> map_extended(SDL_Scancode key, Modifiers modifiers) {
  for (const ExtendedKey& entry : EXTENDED_KEYS) {
    if (entry.key != key) continue;
    if (modifiers.ctrl) return extended(entry.codes.ctrl);
    if (modifiers.alt) return extended(entry.codes.alt);
    if (modifiers.shift) return extended(entry.codes.shift);
    return extended(entry.codes.plain);
  }
  return std::nullopt;
}

// Modifiers without a case of their own fall through to the plain key, so Shift+Enter is still 13
// and Ctrl+Escape still 27.
std::optional<PcKey> map_control_key(SDL_Scancode key, Modifiers modifiers) {
  switch (key) {
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER:
      if (modifiers.ctrl) return ordinary(10, 0x1C);
      if (modifiers.alt) return extended(0x1C);
      return ordinary(13, 0x1C);
    case SDL_SCANCODE_BACKSPACE:
      if (modifiers.ctrl) return ordinary(127, 0x0E);
      if (modifiers.alt) return extended(0x0E);
      return ordinary(8, 0x0E);
    case SDL_SCANCODE_TAB:
      if (modifiers.ctrl) return extended(0x94);
      if (modifiers.alt) return extended(0xA5);
      if (modifiers.shift) return extended(0x0F);
      return ordinary(9, 0x0F);
    case SDL_SCANCODE_ESCAPE:
      if (modifiers.alt) return extended(0x01);
      return ordinary(27, 0x01);
    default:
      return std::nullopt;
  }
}

// Ctrl or Alt with a key that types a character; `symbol` is the character of the layout.
std::optional<PcKey> map_character_chord(SDL_Keycode symbol, Modifiers modifiers) {
  // Ctrl and Alt together make no chord, so any character the layout types with them can still
  // arrive as text.
  if (modifiers.ctrl && modifiers.alt) return std::nullopt;
  const bool letter = symbol >= SDLK_a && symbol <= SDLK_z;
  // Looked up from the layout's character rather than the physical key, so a chord reports the
  // scan code that character has on a US keyboard.
  const auto scan = us_scan_code(static_cast<char32_t>(symbol));
  if (modifiers.ctrl) {
    // Ctrl+C gives 'c' - 'a' + 1 = 3, with scan code 0x2E.
    if (letter) return ordinary(static_cast<std::uint8_t>(symbol - SDLK_a + 1), scan);
    switch (symbol) {
      case SDLK_LEFTBRACKET:
        return ordinary(27, scan);
      case SDLK_BACKSLASH:
        return ordinary(28, scan);
      case SDLK_RIGHTBRACKET:
        return ordinary(29, scan);
      case SDLK_6:
        return ordinary(30, scan);
      case SDLK_MINUS:
        return ordinary(31, scan);
      case SDLK_2:
        return extended(0x03);  // the NUL character
      default:
        return std::nullopt;
    }
  }
  if (modifiers.alt) {
    if (letter) return extended(scan);
    if (symbol >= SDLK_1 && symbol <= SDLK_9) {
      // Alt+3 gives 0x78 + 2 = 0x7A; 0 follows 9 on the key row, hence its separate case below.
      return extended(static_cast<std::uint8_t>(0x78 + (symbol - SDLK_1)));
    }
    if (symbol == SDLK_0) return extended(0x81);
    if (symbol == SDLK_MINUS) return extended(0x82);
    if (symbol == SDLK_EQUALS) return extended(0x83);
  }
  // Also the way out for a character key pressed without Ctrl or Alt, which is left to its text
  // event.
  return std::nullopt;
}

}  // namespace

// Returns nothing when the key should arrive as text or has no PC equivalent. Break is tested
// first, and keypad keys are renamed before the tables are searched.
std::optional<PcKey> map_key_down(const SDL_Keysym& key) {
  const Modifiers modifiers = modifiers_of(key.mod);
  // Ctrl+Scroll Lock was Ctrl+Break on the first PC keyboards.
  if (modifiers.ctrl && (key.scancode == SDL_SCANCODE_PAUSE || key.sym == SDLK_PAUSE ||
                         key.scancode == SDL_SCANCODE_SCROLLLOCK)) {
    // Character and scan code both 0 stand for Break.
    return PcKey{0, 0};
  }
  SDL_Scancode physical = key.scancode;
  for (const auto& [keypad, cursor_key] : KEYPAD_CURSOR_KEYS) {
    if (physical != keypad) continue;
    const bool num_lock = (key.mod & KMOD_NUM) != 0;
    // Shift reverses Num Lock: a digit results when exactly one of them is on. With both on, the
    // key acts as a cursor key and, as Shift is still set, map_extended picks its Shift code
    // unless Ctrl or Alt is held.
    if (num_lock != modifiers.shift) return std::nullopt;  // a digit or the point, as text
    physical = cursor_key;
  }
  if (auto mapped = map_extended(physical, modifiers)) return mapped;
  if (auto mapped = map_control_key(physical, modifiers)) return mapped;
  return map_character_chord(key.sym, modifiers);
}

// Finds the key that types the character on a US keyboard, shifted or not; 0 means there is none.
std::uint8_t us_scan_code(char32_t character) {
  struct KeyRow {
    std::string_view plain, shifted;
    std::uint8_t first_scan;
  };
  constexpr std::array<KeyRow, 4> ROWS = {{
      {"1234567890-=", "!@#$%^&*()_+", 0x02},
      {"qwertyuiop[]", "QWERTYUIOP{}", 0x10},
      {"asdfghjkl;'`", "ASDFGHJKL:\"~", 0x1E},
      {"\\zxcvbnm,./", "|ZXCVBNM<>?", 0x2B},
  }};
  if (character == ' ') return 0x39;
  // Must come before the narrowing to char, which would otherwise turn U+0141 into 'A' (0x41).
  if (character > 0x7E) return 0;
  const char ascii = static_cast<char>(character);
  for (const KeyRow& row : ROWS) {
    for (const std::string_view keys : {row.plain, row.shifted}) {
      const std::size_t at = keys.find(ascii);
      // Scan codes run on along a row: 't' and 'T' are both at index 4 of the second row, giving
      // 0x10 + 4 = 0x14.
      if (at != std::string_view::npos) return static_cast<std::uint8_t>(row.first_scan + at);
    }
  }
  return 0;
}

// Converts until the text ends or result.keys is full. A character with no CP437 code sets refused
// but does not stop the ones after it.
TranslatedKeys keys_from_text(std::string_view utf8) {
  TranslatedKeys result;
  std::size_t at = 0;
  while (at < utf8.size() && result.count < result.keys.size()) {
    // decode_utf8 has to move `at` past a character it decodes, since the loop itself advances
    // just on failure.
    const std::optional<char32_t> decoded = decode_utf8(utf8, at);
    if (!decoded) {
      ++at;  // a malformed byte is refused on its own
    }
    const char32_t character = decoded.value_or(U'\uFFFD');
    const auto code = cp437_from_unicode(character);
    if (!code) {
      result.refused = true;
      continue;
    }
    // A character that has a CP437 code but no US key, such as 'é', is still delivered, with scan
    // code 0.
    result.keys[result.count++] = PcKey{*code, us_scan_code(character)};
  }
  return result;
}

TranslatedKeys KeyTranslator::translate(const SDL_Event& event) {
  TranslatedKeys result;
  if (event.type == SDL_KEYDOWN) {
    const SDL_Keycode symbol = event.key.keysym.sym;
    // Keys without a character carry SDLK_SCANCODE_MASK, and Enter, Tab, Backspace, Escape and
    // Delete fall outside the printable range, so no text is expected from them.
    const bool types_text = (symbol & SDLK_SCANCODE_MASK) == 0 && symbol >= 0x20 && symbol != 0x7F;
    const auto key = map_key_down(event.key.keysym);
    // A chord already delivered here may also produce text: Alt+X would otherwise arrive a second
    // time as "x". Every key-down sets the flag afresh, so if Ctrl+C produced no text, pressing
    // "a" next clears it and the "a" is kept.
    drop_next_text_ = key.has_value() && types_text;
    if (key) result.keys[result.count++] = *key;
  } else if (event.type == SDL_TEXTINPUT) {
    if (drop_next_text_) {
      drop_next_text_ = false;
      return result;
    }
    result = keys_from_text(event.text.text);
  }
  return result;
}

}  // namespace kestuvan
