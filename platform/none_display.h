#pragma once
// The display `none`, for a run nobody watches: the screen is kept in memory only and nothing is
// shown. Keys come from standard input when it is a terminal or a pipe, each byte one key and a
// line feed Enter, read by a reader thread; from nowhere otherwise. A signal thread ends the run
// on SIGTERM, SIGHUP and SIGQUIT: the exit steps (the log drained), then the signal's own end.
// Crossing threads: the type-ahead buffer (reader to program thread); the exit steps.

#include <cstddef>
#include <exception>
#include <span>
#include <thread>

#include "console/devices.h"
#include "platform/owned_fd.h"
#include "platform/type_ahead_buffer.h"

namespace kestuvan {

// Blocks the signals the display takes on its own thread; call it first in main, before any
// thread exists, when this display is used.
void block_unattended_signals();

class NoneDisplay final : public DisplayDevice, public KeyBoard {
 public:
  explicit NoneDisplay(int input_fd = 0);
  ~NoneDisplay() override;
  NoneDisplay(const NoneDisplay&) = delete;
  NoneDisplay& operator=(const NoneDisplay&) = delete;

  bool enter_graphics_mode(const ScreenGrid& grid) override;
  void restore_start_mode() override {}
  void write_start_console(std::span<const std::uint8_t> bytes) override;
  void beep() override {}

  bool poll(PcKey& key) override { return type_ahead_.poll(key); }
  PcKey wait() override { return type_ahead_.wait(); }
  std::size_t waiting() override { return type_ahead_.waiting(); }
  void flush() override { type_ahead_.flush(); }

 private:
  void read_keys();
  void take_signals();

  const int input_fd_;
  OwnedFd wake_;     // eventfd: readable once both threads are to end
  OwnedFd signals_;  // signalfd of the blocked signals
  TypeAheadBuffer type_ahead_;
  std::thread key_reader_;
  std::thread signal_thread_;
};

// The system console of an unattended run: the keys of the display are its input, and standard
// output is never a console, so a report goes to standard output and asks no acknowledgement.
class UnattendedSystemConsole final : public SystemConsole {
 public:
  explicit UnattendedSystemConsole(SystemConsole& system) : system_(system) {}
  bool input_is_console() override { return true; }
  bool output_is_console() override { return false; }
  void take_break_keys() override { system_.take_break_keys(); }
  bool break_checking() override { return system_.break_checking(); }
  void set_break_checking(bool on) override { system_.set_break_checking(on); }
  int read_input_byte(InputWait wait) override { return system_.read_input_byte(wait); }
  void write_output(std::span<const std::uint8_t> bytes) override { system_.write_output(bytes); }
  [[noreturn]] void exit_process(int code) override {
    system_.exit_process(code);
    std::terminate();  // exit_process never returns
  }

 private:
  SystemConsole& system_;
};

}  // namespace kestuvan
