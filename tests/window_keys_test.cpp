/*
 * Checks how SDL keyboard events become PcKey values, each a character code with a scan code. A
 * single press goes through map_key_down, UTF-8 text goes through keys_from_text, and
 * KeyTranslator takes both kinds of event in sequence. A press whose character will arrive as a
 * text event must give no key of its own, or the character would be typed twice. The translator
 * therefore has to carry something from one event to the next, and the last test depends on the
 * order of its calls.
 */
#if defined(KESTUVAN_HAVE_WINDOW)

#include "platform/window/window_keys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace kestuvan {
namespace {

SDL_Keysym keysym(SDL_Scancode scancode, SDL_Keycode sym, std::uint16_t mod = KMOD_NONE) {
  SDL_Keysym key{};
  key.scancode = scancode;
  key.sym = sym;
  key.mod = mod;
  return key;
}

SDL_Event key_down(SDL_Scancode scancode, SDL_Keycode sym, std::uint16_t mod = KMOD_NONE) {
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.keysym = keysym(scancode, sym, mod);
  return event;
}

SDL_Event text_input(const char* utf8) {
  SDL_Event event{};
  event.type = SDL_TEXTINPUT;
  // The limit is one byte less than the buffer. For the short strings used here strncpy fills the
  // remainder with zeros, which ends the text; a longer string would be cut, possibly inside a
  // UTF-8 sequence.
  std::strncpy(event.text.text, utf8, SDL_TEXTINPUTEVENT_TEXT_SIZE - 1);
  return event;
}

// Copies just the first `count` entries, the ones that hold keys, so that comparing two vectors
// checks the number of keys as well as their values and order.
std::vector<PcKey> keys_of(const TranslatedKeys& translated) {
  return {translated.keys.begin(),
          translated.keys.begin() + static_cast<std::ptrdiff_t>(translated.count)};
}

// A key without a character has character 0 and is told apart by its scan code alone.
constexpr PcKey extended(std::uint8_t scan) { return {0, scan}; }

struct KeyCase {
  const char* name;
  SDL_Scancode scancode;
  SDL_Keycode sym;
  std::uint16_t mod;
  // Empty when the press gives no key by itself, which differs from PcKey{0, 0}, the result for
  // Ctrl+Pause.
  std::optional<PcKey> expected;
};

TEST(WindowKeys, KeyPressesMapToPcKeys) {
  // A modifier can change the scan code: Left is 0x4B but Ctrl+Left is 0x73, and F1 is 0x3B but
  // Shift+F1 is 0x54. Shift+Left stays 0x4B. Ctrl with a letter or bracket keeps the low five bits
  // of its ASCII code, so ']' (0x5D) gives 29. Left Alt makes a chord, while right Alt leaves the
  // character to the text event; keypad digits do the same when Num Lock is on.
  const KeyCase cases[] = {
      {"Left", SDL_SCANCODE_LEFT, SDLK_LEFT, KMOD_NONE, extended(0x4B)},
      {"Right", SDL_SCANCODE_RIGHT, SDLK_RIGHT, KMOD_NONE, extended(0x4D)},
      {"Up", SDL_SCANCODE_UP, SDLK_UP, KMOD_NONE, extended(0x48)},
      {"Down", SDL_SCANCODE_DOWN, SDLK_DOWN, KMOD_NONE, extended(0x50)},
      {"Home", SDL_SCANCODE_HOME, SDLK_HOME, KMOD_NONE, extended(0x47)},
      {"End", SDL_SCANCODE_END, SDLK_END, KMOD_NONE, extended(0x4F)},
      {"PgUp", SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, KMOD_NONE, extended(0x49)},
      {"PgDn", SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, KMOD_NONE, extended(0x51)},
      {"Ins", SDL_SCANCODE_INSERT, SDLK_INSERT, KMOD_NONE, extended(0x52)},
      {"Del", SDL_SCANCODE_DELETE, SDLK_DELETE, KMOD_NONE, extended(0x53)},
      {"Shift+Left", SDL_SCANCODE_LEFT, SDLK_LEFT, KMOD_LSHIFT, extended(0x4B)},
      {"F1", SDL_SCANCODE_F1, SDLK_F1, KMOD_NONE, extended(0x3B)},
      {"F10", SDL_SCANCODE_F10, SDLK_F10, KMOD_NONE, extended(0x44)},
      {"F11", SDL_SCANCODE_F11, SDLK_F11, KMOD_NONE, extended(0x85)},
      {"F12", SDL_SCANCODE_F12, SDLK_F12, KMOD_NONE, extended(0x86)},
      {"Shift+F1", SDL_SCANCODE_F1, SDLK_F1, KMOD_RSHIFT, extended(0x54)},
      {"Alt+F4", SDL_SCANCODE_F4, SDLK_F4, KMOD_LALT, extended(0x6B)},
      {"Ctrl+Left", SDL_SCANCODE_LEFT, SDLK_LEFT, KMOD_LCTRL, extended(0x73)},
      {"Ctrl+Right", SDL_SCANCODE_RIGHT, SDLK_RIGHT, KMOD_RCTRL, extended(0x74)},
      {"Ctrl+Home", SDL_SCANCODE_HOME, SDLK_HOME, KMOD_LCTRL, extended(0x77)},
      {"Ctrl+End", SDL_SCANCODE_END, SDLK_END, KMOD_LCTRL, extended(0x75)},
      {"Ctrl+PgUp", SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, KMOD_LCTRL, extended(0x84)},
      {"Ctrl+PgDn", SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, KMOD_LCTRL, extended(0x76)},
      {"Ctrl+Pause", SDL_SCANCODE_PAUSE, SDLK_PAUSE, KMOD_LCTRL, PcKey{0, 0}},
      {"Ctrl+ScrollLock", SDL_SCANCODE_SCROLLLOCK, SDLK_SCROLLLOCK, KMOD_RCTRL, PcKey{0, 0}},
      {"Pause alone", SDL_SCANCODE_PAUSE, SDLK_PAUSE, KMOD_NONE, std::nullopt},
      {"Enter", SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_NONE, PcKey{13, 0x1C}},
      {"keypad Enter", SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, KMOD_NUM, PcKey{13, 0x1C}},
      {"Backspace", SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, KMOD_NONE, PcKey{8, 0x0E}},
      {"Tab", SDL_SCANCODE_TAB, SDLK_TAB, KMOD_NONE, PcKey{9, 0x0F}},
      {"Shift+Tab", SDL_SCANCODE_TAB, SDLK_TAB, KMOD_LSHIFT, extended(0x0F)},
      {"Esc", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, KMOD_NONE, PcKey{27, 0x01}},
      {"Ctrl+A", SDL_SCANCODE_A, SDLK_a, KMOD_LCTRL, PcKey{1, 0x1E}},
      {"Ctrl+C", SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL, PcKey{3, 0x2E}},
      {"Ctrl+Shift+C", SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL | KMOD_LSHIFT, PcKey{3, 0x2E}},
      {"Ctrl+Z", SDL_SCANCODE_Z, SDLK_z, KMOD_RCTRL, PcKey{26, 0x2C}},
      {"Ctrl+]", SDL_SCANCODE_RIGHTBRACKET, SDLK_RIGHTBRACKET, KMOD_LCTRL, PcKey{29, 0x1B}},
      {"Ctrl+\\", SDL_SCANCODE_BACKSLASH, SDLK_BACKSLASH, KMOD_LCTRL, PcKey{28, 0x2B}},
      {"Alt+A", SDL_SCANCODE_A, SDLK_a, KMOD_LALT, extended(0x1E)},
      {"Alt+1", SDL_SCANCODE_1, SDLK_1, KMOD_LALT, extended(0x78)},
      {"AltGr+A types text", SDL_SCANCODE_A, SDLK_a, KMOD_RALT, std::nullopt},
      {"keypad 4, Num Lock off", SDL_SCANCODE_KP_4, SDLK_KP_4, KMOD_NONE, extended(0x4B)},
      {"keypad 4, Num Lock on", SDL_SCANCODE_KP_4, SDLK_KP_4, KMOD_NUM, std::nullopt},
      {"keypad point, Num Lock off", SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, KMOD_NONE,
       extended(0x53)},
      {"letter alone types text", SDL_SCANCODE_R, SDLK_r, KMOD_NONE, std::nullopt},
      {"Shift alone", SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT, std::nullopt},
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(map_key_down(keysym(c.scancode, c.sym, c.mod)), c.expected) << c.name;
  }
}

TEST(WindowKeys, TextBecomesCodePage437Characters) {
  // ASCII characters carry the scan code of their key, the same for either case. The others have
  // no key to name, so their scan code is 0: C3 A0 is "à", 0x85 in code page 437.
  const TranslatedKeys typed = keys_from_text("rF 12\xC3\xA0\xC2\xB0\xE2\x8C\x82");  // "rF 12à°⌂"
  EXPECT_FALSE(typed.refused);
  EXPECT_EQ(keys_of(typed), (std::vector<PcKey>{{'r', 0x13},
                                                {'F', 0x21},
                                                {' ', 0x39},
                                                {'1', 0x02},
                                                {'2', 0x03},
                                                {0x85, 0},
                                                {0xF8, 0},
                                                {0x7F, 0}}));

  // The literal is split because 'b' is a hex digit and would otherwise be read as part of the
  // \xAC escape.
  const TranslatedKeys euro = keys_from_text(
      "a\xE2\x82\xAC"
      "b");  // "a€b"
  // The euro sign has no place in code page 437. It sets `refused`, yet the characters on both
  // sides of it are still delivered in order.
  EXPECT_TRUE(euro.refused);
  EXPECT_EQ(keys_of(euro), (std::vector<PcKey>{{'a', 0x1E}, {'b', 0x30}}));

  // A control picture typed as text is not the control code it stands for: ♥ is not Ctrl+C.
  const TranslatedKeys heart = keys_from_text("\xE2\x99\xA5");
  EXPECT_TRUE(heart.refused);
  EXPECT_EQ(heart.count, 0U);

  // 0xC3 announces a two-byte character, but 'x' is no continuation byte. The lead byte is refused
  // and 'x' must be read afresh, not swallowed with it.
  const TranslatedKeys broken = keys_from_text(
      "\xC3"
      "x");  // a lead byte cut short
  EXPECT_TRUE(broken.refused);
  EXPECT_EQ(keys_of(broken), (std::vector<PcKey>{{'x', 0x2D}}));
}

TEST(WindowKeys, TextThatFollowsACtrlOrAltChordIsNotTypedTwice) {
  KeyTranslator translator;
  // Captures the translator by reference, so all the steps below act on one state.
  const auto feed = [&](const SDL_Event& event) { return keys_of(translator.translate(event)); };

  EXPECT_EQ(feed(key_down(SDL_SCANCODE_A, SDLK_a, KMOD_LALT)), (std::vector<PcKey>{{0, 0x1E}}));
  // Alt+A has already given its key, so the "a" that SDL may send after it is dropped.
  EXPECT_TRUE(feed(text_input("a")).empty());

  // A plain letter gives nothing on the press and its key on the text. This also shows that the
  // dropping after Alt+A does not last.
  EXPECT_TRUE(feed(key_down(SDL_SCANCODE_F, SDLK_f)).empty());
  EXPECT_EQ(feed(text_input("f")), (std::vector<PcKey>{{'f', 0x21}}));

  // Enter types nothing, so an input method's text committed after it still counts.
  EXPECT_EQ(feed(key_down(SDL_SCANCODE_RETURN, SDLK_RETURN)), (std::vector<PcKey>{{13, 0x1C}}));
  // Dropping text after every press that gave a key would lose this "à".
  EXPECT_EQ(feed(text_input("\xC3\xA0")), (std::vector<PcKey>{{0x85, 0}}));
}

}  // namespace
}  // namespace kestuvan

#endif  // KESTUVAN_HAVE_WINDOW
