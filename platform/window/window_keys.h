#pragma once
// SDL keyboard events as the PC keyboard would deliver them: ordinary keys with their code page
// 437 character, extended keys as 0 and the PC scan code, Ctrl+Break as 0 and 0.

#include <SDL.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "console/devices.h"

namespace kestuvan {

// The key a key press gives by itself; none for keys that type text (that comes as SDL_TEXTINPUT)
// and for modifiers and keys without a PC meaning.
std::optional<PcKey> map_key_down(const SDL_Keysym& key);

// The scan code of the US keyboard key that types this ASCII character; 0 for any other.
std::uint8_t us_scan_code(char32_t character);

struct TranslatedKeys {
  std::array<PcKey, SDL_TEXTINPUTEVENT_TEXT_SIZE> keys{};
  std::size_t count = 0;
  bool refused = false;  // typed text held a character code page 437 cannot show
};

// Turns the stream of SDL_KEYDOWN and SDL_TEXTINPUT events into PC keys. A character key that
// maps by itself with Ctrl or Alt (Alt+A, say) may still be followed by its text, which is dropped.
class KeyTranslator {
 public:
  TranslatedKeys translate(const SDL_Event& event);

 private:
  bool drop_next_text_ = false;
};

// Typed text, UTF-8, as PC keys; characters code page 437 cannot show are left out and reported.
TranslatedKeys keys_from_text(std::string_view utf8);

}  // namespace kestuvan
