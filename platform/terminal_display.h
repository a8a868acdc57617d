#pragma once
// The text terminal as display and keyboard: a presenter thread draws the grid on the
// controlling terminal, a key reader thread turns its bytes into PC keys, and a signal thread
// gives the terminal back on termination and stop.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "console/devices.h"
#include "platform/owned_fd.h"
#include "platform/sampling_title.h"
#include "platform/terminal_keys.h"
#include "platform/terminal_output.h"
#include "platform/type_ahead_buffer.h"

namespace kestuvan {

struct ScreenGrid;

// Blocks, in the calling thread and so in every thread it starts later, the signals that the
// terminal display takes on its own thread: SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU,
// SIGCONT and SIGWINCH. Call it first in main, before any thread exists, when this display is
// used; while a TerminalDisplay lives it acts on them (outside its screen as the default would).
void block_terminal_signals();

struct TerminalOptions {
  std::string device = "/dev/tty";  // the controlling terminal, whatever stdin and stdout are
  // The kind of terminal; from $TERM, $COLORTERM and terminfo when not given.
  std::optional<TerminalTraits> traits;
};

class TerminalDisplay final : public DisplayDevice, public KeyBoard {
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

  // The title follows `source` while the grid is shown; set before enter_graphics_mode.
  void show_title_from(const TitleSource& source) { titles_ = &source; }

 private:
  enum class TerminalState : std::uint8_t { Start, Shown, Suspended };

  void present_frames();
  void read_keys();
  void take_signals();

  // Each of these runs with session_mutex_ held.
  bool take_over(std::string_view sequence);
  void give_back(TerminalState next);
  void start_workers();
  void stop_workers();
  void suspend();
  void resume();

  void end_session();
  void wake_presenter();
  bool write_terminal(std::string_view bytes);  // with tty_mutex_ held
  TerminalSize terminal_size() const;
  bool in_foreground() const;

  const std::string title_;
  const TitleSource* titles_ = nullptr;
  const TerminalOptions options_;
  OwnedFd tty_;
  OwnedFd workers_wake_;  // eventfd: readable once the presenter and key reader are to end
  OwnedFd signal_wake_;   // eventfd: readable once the signal thread is to end
  OwnedFd signals_;       // signalfd of the blocked terminal signals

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
  std::atomic<bool> stopping_{false};
  std::atomic<bool> redraw_{false};
  std::atomic<bool> resized_{false};
  std::atomic<int> pending_beeps_{0};

  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool woken_ = false;

  std::thread presenter_;
  std::thread key_reader_;
  std::thread signal_thread_;
};

}  // namespace kestuvan
