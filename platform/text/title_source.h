#pragma once
// The title of the terminal or the window: where a presenter takes it from, and the sequence
// that sets it on a terminal.

#include <cstdint>
#include <string>
#include <string_view>

namespace kestuvan {

// The title text, asked for by a presenter when the generation has changed.
class TitleSource {
 public:
  virtual ~TitleSource() = default;
  virtual std::uint32_t title_generation() const = 0;
  virtual std::string title_text() const = 0;
};

// Refreshes the presenter's copy of the title: true, with `text` set, when it has changed
// since `shown_generation`, which it then updates. A null source never changes.
bool title_changed(const TitleSource* source, std::uint32_t& shown_generation, std::string& text);

// The OSC sequence that sets a terminal's title, control bytes left out.
std::string terminal_title_sequence(std::string_view title);

}  // namespace kestuvan
