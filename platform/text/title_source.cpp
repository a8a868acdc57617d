/*
 * Polls a title source by generation number and wraps title text for the terminal.
 */
#include "platform/text/title_source.h"

namespace kestuvan {

bool title_changed(const TitleSource* source, std::uint32_t& shown_generation, std::string& text) {
  if (source == nullptr) return false;
  const std::uint32_t generation = source->title_generation();
  if (generation == shown_generation) return false;
  shown_generation = generation;
  text = source->title_text();
  return true;
}

std::string terminal_title_sequence(std::string_view title) {
  std::string sequence = "\x1b]0;";
  for (const char c : title) {
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and be
    // dropped.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) sequence += c;
  }
  sequence += '\x07';
  return sequence;
}

}  // namespace kestuvan
