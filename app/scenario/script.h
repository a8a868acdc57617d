#pragma once
// A scenario script: the set-up of the substitute devices and the run directives
// that feed them, read and checked whole before the program starts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/devices.h"

namespace kestuvan {

inline constexpr std::uint32_t DEFAULT_START_HUNDREDTHS = 12U * 3600U * 100U;

enum class DirectiveKind : std::uint8_t { Sample, Tick, TickAtCheck, Keys, Input, Clock, Dump };

struct Directive {
  DirectiveKind kind = DirectiveKind::Dump;
  int line = 0;
  std::uint8_t value = 0;        // Sample
  std::uint64_t count = 1;       // Sample (reads), Tick (ticks), TickAtCheck (check points)
  std::vector<PcKey> keys;       // Keys
  std::uint32_t hundredths = 0;  // Clock: hundredths of a second since midnight
};

struct Script {
  bool stdout_redirected = false;
  bool stdin_redirected = false;
  bool display_unavailable = false;
  std::uint32_t start_hundredths = DEFAULT_START_HUNDREDTHS;
  std::vector<Directive> run;
  std::string input;  // the bytes of every `input` directive, in order
};

struct ScriptError {
  int line = 0;
  std::string message;
};

struct ScriptParse {
  Script script;
  std::optional<ScriptError> error;
};

ScriptParse parse_script(std::string_view text);

enum class KeyTextUse : std::uint8_t { Keys, Input };

// The keys of a `keys` or `input` TEXT; nullopt with `message` set for a bad TEXT.
// Only redirected input has the byte 0 (\x00); as a key it would be the break key.
std::optional<std::vector<PcKey>> parse_key_text(std::string_view text, KeyTextUse use,
                                                 std::string& message);

// The byte of redirected standard input that a key stands for.
inline std::uint8_t input_byte(PcKey key) { return key.character; }

}  // namespace kestuvan
