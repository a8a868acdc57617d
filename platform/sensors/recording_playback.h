#pragma once
// A recording played back is the program's clock: the time of its samples is the time the
// measurement reads (the refresh's seconds, the ticks of the periodic event), through the same
// Clock and TickSource a run on the machine's clock or the scenario runner's uses. Unattended
// it plays as fast as the machine can and its end is the operator's "f"; watched, it plays at
// its own pace and its end shows in the title until the operator closes the program.
// Threads: ended() from any thread; the rest on the sampling thread.

#include <atomic>
#include <string>

#include "console/devices.h"
#include "platform/text/title_source.h"

namespace kestuvan {

class Playback {
 public:
  virtual ~Playback() = default;
  virtual Clock& clock() = 0;
  virtual TickSource& ticks() = 0;
  // Someone watches: the samples come at the recording's own pace, not as fast as they can.
  virtual void play_at_own_pace() = 0;
  // Every sample of the recording has been handed to the pass.
  virtual bool ended() const = 0;
};

// The keys of `keys`, and "f" once the recording has ended: the end of an unattended run.
class EndOfRecordingKeyboard final : public Keyboard {
 public:
  EndOfRecordingKeyboard(Keyboard& keys, const Playback& playback)
      : keys_(keys), playback_(playback) {}
  bool poll(PcKey& key) override;
  PcKey wait() override { return keys_.wait(); }
  bool wait_for(PcKey& key) override { return keys_.wait_for(key); }
  std::size_t waiting() override { return keys_.waiting(); }
  void flush() override { keys_.flush(); }
  bool can_deliver() override { return keys_.can_deliver(); }

 private:
  Keyboard& keys_;
  const Playback& playback_;
};

// The title of `titles`, with "recording ended" once it has.
class PlaybackTitle final : public TitleSource {
 public:
  PlaybackTitle(const TitleSource& titles, const Playback& playback)
      : titles_(titles), playback_(playback) {}
  std::uint32_t title_generation() const override;
  std::string title_text() const override;

 private:
  const TitleSource& titles_;
  const Playback& playback_;
};

}  // namespace kestuvan
