#pragma once
// Bytes typed on a terminal to PC keys: the sequences of xterm, VT220, rxvt and the Linux
// console, completed from the terminal's terminfo entry, and UTF-8 to code page 437.
// Our own decoder: ncurses would take the terminal's output over too, libtermkey is
// discouraged by its own author.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/devices.h"
#include "console/pc_keys.h"
#include "platform/terminal/terminal_output.h"

namespace kestuvan {

using KeyClock = std::chrono::steady_clock;

// An ESC followed by nothing for this long was the Esc key itself.
inline constexpr std::chrono::milliseconds ESCAPE_TIMEOUT{50};

// The terminfo string capabilities that name keys, and the PC key each one is.
struct TerminfoKey {
  const char* capability = nullptr;
  PcKey key;
};
inline constexpr std::array TERMINFO_KEYS{
    TerminfoKey{"kcub1", KEY_LEFT},
    TerminfoKey{"kcuf1", KEY_RIGHT},
    TerminfoKey{"kcuu1", KEY_UP},
    TerminfoKey{"kcud1", KEY_DOWN},
    TerminfoKey{"khome", KEY_HOME},
    TerminfoKey{"kend", KEY_END},
    TerminfoKey{"kpp", KEY_PAGE_UP},
    TerminfoKey{"knp", KEY_PAGE_DOWN},
    TerminfoKey{"kich1", KEY_INSERT},
    TerminfoKey{"kdch1", KEY_DELETE},
    TerminfoKey{"kf1", KEY_F1},
    TerminfoKey{"kf2", extended_key(0x3C)},
    TerminfoKey{"kf3", extended_key(0x3D)},
    TerminfoKey{"kf4", extended_key(0x3E)},
    TerminfoKey{"kf5", extended_key(0x3F)},
    TerminfoKey{"kf6", extended_key(0x40)},
    TerminfoKey{"kf7", extended_key(0x41)},
    TerminfoKey{"kf8", extended_key(0x42)},
    TerminfoKey{"kf9", extended_key(0x43)},
    TerminfoKey{"kf10", KEY_F10},
    TerminfoKey{"kf11", KEY_F11},
    TerminfoKey{"kf12", KEY_F12},
    TerminfoKey{"kLFT5", KEY_CTRL_LEFT},
    TerminfoKey{"kRIT5", KEY_CTRL_RIGHT},
    TerminfoKey{"kHOM5", KEY_CTRL_HOME},
    TerminfoKey{"kEND5", KEY_CTRL_END},
    TerminfoKey{"kPRV5", KEY_CTRL_PAGE_UP},
    TerminfoKey{"kNXT5", KEY_CTRL_PAGE_DOWN},
    TerminfoKey{"kcbt", KEY_SHIFT_TAB},
    TerminfoKey{"kent", character_key(13)},
};

// Turns the bytes read from a terminal into PC keys; pure, with the time of arrival given.
class KeyDecoder {
 public:
  KeyDecoder();

  // The terminal's character set for typed characters beyond ASCII; UTF-8 unless told.
  void set_encoding(TextEncoding encoding) { encoding_ = encoding; }

  // An escape sequence (it must start with ESC) that stands for `key`; replaces an earlier one.
  void add_sequence(std::string_view bytes, PcKey key);

  // The bytes of one read, which arrived at `now`; decoded keys are appended to `keys`.
  void feed(std::span<const std::uint8_t> bytes, KeyClock::time_point now,
            std::vector<PcKey>& keys);

  // When a begun escape sequence is to be settled if no further byte arrives.
  std::optional<KeyClock::time_point> deadline() const;

  // Settles a begun escape sequence whose deadline has passed.
  void expire(KeyClock::time_point now, std::vector<PcKey>& keys);

 private:
  void take_byte(std::uint8_t byte, std::vector<PcKey>& keys);
  void take_escape_byte(std::uint8_t byte, std::vector<PcKey>& keys);
  void take_utf8_byte(std::uint8_t byte, std::vector<PcKey>& keys);
  void settle_escape(std::vector<PcKey>& keys);
  bool some_sequence_extends(const std::string& bytes) const;

  std::map<std::string, PcKey, std::less<>> sequences_;
  std::string escape_;  // a begun escape sequence, ESC first; empty when none
  KeyClock::time_point last_byte_{};
  char32_t utf8_code_ = 0;
  int utf8_missing_ = 0;  // continuation bytes still to come
  int utf8_length_ = 0;
  TextEncoding encoding_ = TextEncoding::Utf8;
};

}  // namespace kestuvan
