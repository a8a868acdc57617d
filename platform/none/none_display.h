#pragma once
// The display `none`, for a run nobody watches: the screen is kept in memory only and nothing is
// shown. Keys come from standard input, read by a reader thread:
// - a terminal is read key by key, as the terminal display reads it (no line editing, no echo,
//   Ctrl+C a key): its input modes are set while the grid is up and the process is the
//   terminal's foreground job, and given back on every way out, for a stop, and in the
//   background. When it goes away (end of file, EIO) in the foreground, the reader raises
//   SIGHUP, which then ends the run like "f";
// - a pipe or a socket byte by byte, a line feed being Enter; once it ends no key comes, and a
//   prompt waiting for one fails with one line on standard error;
// - anything else brings no key.
// Crossing threads: the type-ahead buffer (reader to program thread); the terminal's modes,
// under the session mutex (reader, program and signal threads).

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <span>

#include "console/devices.h"
#include "platform/io/owned_fd.h"
#include "platform/keys/type_ahead_buffer.h"
#include "platform/process/process_signals.h"
#include "platform/process/thread_start.h"
#include "platform/terminal/terminal_keys.h"

namespace kestuvan {

class NoneDisplay final : public DisplayDevice, public Keyboard, public SignalListener {
 public:
  // `encoding`: the terminal's character set, for keys typed beyond ASCII.
  explicit NoneDisplay(int input_fd, TextEncoding encoding = TextEncoding::Utf8);
  ~NoneDisplay() override;
  NoneDisplay(const NoneDisplay&) = delete;
  NoneDisplay& operator=(const NoneDisplay&) = delete;

  // Standard input is a terminal, read key by key.
  bool reads_terminal() const { return terminal_; }

  bool enter_graphics_mode(const ScreenGrid& grid) override;
  void restore_start_mode() override;
  void write_start_console(std::span<const std::uint8_t> bytes) override;
  void beep() override {}

  bool poll(PcKey& key) override { return type_ahead_.poll(key); }
  PcKey wait() override { return type_ahead_.wait(); }
  // False once a pipe's input has ended with no key waiting, said on standard error.
  bool wait_for(PcKey& key) override;
  std::size_t waiting() override { return type_ahead_.waiting(); }
  void flush() override { type_ahead_.flush(); }

  void give_back_for_end() override { restore_start_mode(); }
  void give_back_for_stop() override;
  void continued() override;
  void resized() override {}

 private:
  struct Modes;

  void read_piped_keys();
  void read_terminal_keys();
  // With session_mutex_ held.
  void take_terminal();
  void give_terminal_back();

  const int input_fd_;
  const bool terminal_;
  OwnedFd terminal_fd_;  // the terminal of standard input, opened anew: our own non-blocking
                         // description
  OwnedFd wake_;         // eventfd: readable once the key reader is to end
  TypeAheadBuffer type_ahead_;
  KeyDecoder decoder_;  // the key reader's own

  std::mutex session_mutex_;
  std::unique_ptr<Modes> modes_;
  bool shown_ = false;              // between enter_graphics_mode and restore_start_mode
  bool stopped_ = false;            // given back for a stop, until continued
  std::atomic<bool> taken_{false};  // our modes are set on the terminal

  StartedThread key_reader_;
};

// The system console of an unattended run: the keys of the display are its input, and standard
// output is never a console, so a report goes to standard output and asks no acknowledgement.
// Ctrl+C is taken as a key only where one can be typed (`break_keys`, a terminal read key by
// key); otherwise SIGINT keeps ending the process.
class UnattendedSystemConsole final : public SystemConsole {
 public:
  UnattendedSystemConsole(SystemConsole& system, bool break_keys)
      : system_(system), break_keys_(break_keys) {}
  bool input_is_console() override { return true; }
  bool output_is_console() override { return false; }
  void take_break_keys() override {
    if (break_keys_) system_.take_break_keys();
  }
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
  const bool break_keys_;
};

}  // namespace kestuvan
