#pragma once
// The text terminal as display and keyboard: a presenter thread draws the grid on the
// controlling terminal and a key reader thread turns its bytes into PC keys. The terminal is
// taken (modes, alternate screen, cursor, palette, title) only while the process group is the
// terminal's foreground group: in the background nothing is shown and nothing is touched, and
// back in the foreground (SIGCONT, or found at a presenter frame) the modes are set again and
// the whole grid is drawn. The process signals reach it through SignalListener, on the signal
// thread of platform/process/process_signals.h. Nothing it writes waits for the terminal once the
// end or a stop is asked: the writes then give way after a short bound, and what did not go out
// is dropped and counted (dropped_output, said on the way out by say_dropped_terminal_output).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "console/devices.h"
#include "platform/io/owned_fd.h"
#include "platform/keys/type_ahead_buffer.h"
#include "platform/process/process_signals.h"
#include "platform/process/thread_start.h"
#include "platform/terminal/terminal_keys.h"
#include "platform/terminal/terminal_output.h"
#include "platform/text/title_source.h"

namespace kestuvan {

struct ScreenGrid;

// How long a write waits for a terminal that takes nothing, once the end or a stop is asked.
inline constexpr std::chrono::milliseconds GIVE_WAY_PATIENCE{500};

// The character set of the locale's LC_CTYPE (setlocale and nl_langinfo(CODESET)).
TextEncoding locale_encoding();

struct TerminalOptions {
  std::string device = "/dev/tty";  // the controlling terminal, whatever stdin and stdout are
  // The kind of terminal; from $TERM, $COLORTERM, terminfo and the locale when not given.
  std::optional<TerminalTraits> traits;
};

class TerminalDisplay final : public DisplayDevice, public Keyboard, public SignalListener {
 public:
  // `title` names the running program in the terminal's title while the grid is shown.
  explicit TerminalDisplay(std::string title, TerminalOptions options = {});
  ~TerminalDisplay() override;
  TerminalDisplay(const TerminalDisplay&) = delete;
  TerminalDisplay& operator=(const TerminalDisplay&) = delete;

  bool enter_graphics_mode(const ScreenGrid& grid) override;
  void restore_start_mode() override;
  void write_start_console(std::span<const std::uint8_t> bytes) override;
  void beep() override;

  bool poll(PcKey& key) override;
  PcKey wait() override;
  std::size_t waiting() override;
  void flush() override;
  // While the grid is shown, in the foreground or not; without a terminal no key can come.
  bool can_deliver() override;

  void give_back_for_end() override;
  void give_back_for_stop() override;
  void continued() override;
  void resized() override;

  // The title follows `source` while the grid is shown; set before enter_graphics_mode.
  void show_title_from(const TitleSource& source) { titles_ = &source; }
  // When the terminal cannot be had, one line on standard error says why and what to do.
  void explain_failures_on_stderr() { explain_failures_ = true; }

  // Bytes that did not go out because the terminal took nothing for GIVE_WAY_PATIENCE once the
  // end or a stop was asked; any thread.
  std::uint64_t dropped_output() const { return dropped_bytes_.load(); }

 private:
  // Start: no session. Shown: the terminal is ours. Hidden: a session, but the terminal is
  // the foreground group's or was given back for a stop; nothing of it is touched.
  enum class TerminalState : std::uint8_t { Start, Shown, Hidden };

  void present_frames();
  bool follow_foreground();
  void read_keys();

  // Each of these runs with session_mutex_ held.
  bool take_over();
  void give_back();
  void hide();
  void start_workers();
  void stop_workers();

  // Gives way for as long as it lives; made before any lock that a writer may hold.
  class GiveWay {
   public:
    explicit GiveWay(TerminalDisplay& display);
    ~GiveWay();
    GiveWay(const GiveWay&) = delete;
    GiveWay& operator=(const GiveWay&) = delete;

   private:
    TerminalDisplay& display_;
  };

  void explain_no_terminal(int error) const;
  void end_session();
  void wake_presenter();
  // With tty_mutex_ held. Every byte, or false with the rest dropped and counted: at once for
  // a failure, after the give-way bound when the terminal takes nothing.
  bool write_terminal(std::string_view bytes);
  TerminalSize terminal_size() const;
  bool in_foreground() const;

  const std::string title_;
  const TitleSource* titles_ = nullptr;
  bool explain_failures_ = false;
  const TerminalOptions options_;
  OwnedFd tty_;
  int open_error_ = 0;    // errno of the terminal's open, when it failed
  OwnedFd workers_wake_;  // eventfd: readable once the presenter and key reader are to end

  // Set while taking the terminal over, before the workers start.
  TerminalTraits traits_;
  struct Modes;  // the terminal's modes as found and as this display sets them
  std::unique_ptr<Modes> modes_;
  std::string restore_bytes_;
  const ScreenGrid* grid_ = nullptr;
  bool terminfo_read_ = false;
  KeyDecoder decoder_;  // the key reader's own

  TypeAheadBuffer type_ahead_;

  std::mutex session_mutex_;  // taking over, giving back, starting and stopping the workers
  std::mutex tty_mutex_;      // every write to the terminal
  std::atomic<TerminalState> state_{TerminalState::Start};
  bool stopped_ = false;  // given back for a stop, until continued; with session_mutex_ held
  bool taken_ = false;    // what take_over wrote is on the terminal, not given back
  std::atomic<bool> stopping_{false};
  std::atomic<bool> redraw_{false};
  std::atomic<bool> resized_{false};
  std::atomic<int> pending_beeps_{0};
  std::atomic<int> giving_way_{0};  // requests to give way not yet done
  std::atomic<std::chrono::steady_clock::rep> give_way_deadline_{0};
  std::atomic<std::uint64_t> dropped_bytes_{0};
  bool cut_ = false;  // a write stopped in the middle, maybe of a sequence; with tty_mutex_ held

  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool woken_ = false;

  StartedThread presenter_;
  StartedThread key_reader_;
};

// An exit step: one line on standard error when output for the terminal (`context`, a
// TerminalDisplay) was dropped at the end.
void say_dropped_terminal_output(void* context);

}  // namespace kestuvan
