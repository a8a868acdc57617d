#pragma once
// The display `none`, for a run nobody watches: the screen is kept in memory only and nothing is
// shown. Keys come from standard input when it is a terminal or a pipe, each byte one key and a
// line feed Enter, read by a reader thread; from nowhere otherwise. There is nothing to give back,
// so the process's signal thread only runs the exit steps (the log drained) for an ending signal.
// Crossing threads: the type-ahead buffer (reader to program thread).

#include <cstddef>
#include <exception>
#include <span>
#include <thread>

#include "console/devices.h"
#include "platform/io/owned_fd.h"
#include "platform/keys/type_ahead_buffer.h"

namespace kestuvan {

class NoneDisplay final : public DisplayDevice, public Keyboard {
 public:
  explicit NoneDisplay(int input_fd);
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

  const int input_fd_;
  OwnedFd wake_;  // eventfd: readable once the key reader is to end
  TypeAheadBuffer type_ahead_;
  std::thread key_reader_;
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
