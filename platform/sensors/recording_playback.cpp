/*
 * Wraps a keyboard and a title source so that both show when a playback has ended.
 */
#include "platform/sensors/recording_playback.h"

namespace kestuvan {
namespace {

constexpr PcKey CLOSE_KEY{'f', 0x21};

}  // namespace

bool EndOfRecordingKeyboard::poll(PcKey& key) {
  if (playback_.ended()) {
    key = CLOSE_KEY;
    return true;
  }
  return keys_.poll(key);
}

std::uint32_t PlaybackTitle::title_generation() const {
  // The low bit is the ended flag, so the end alone changes the number: 3 gives 6, then 7.
  return titles_.title_generation() * 2U + (playback_.ended() ? 1U : 0U);
}

std::string PlaybackTitle::title_text() const {
  std::string text = titles_.title_text();
  if (playback_.ended()) text += " - recording ended";
  return text;
}

}  // namespace kestuvan
