#pragma once
// Standard input and output, SIGINT and the end of the process on Linux.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "console/devices.h"

namespace kestuvan {

inline constexpr int OUTPUT_PATIENCE_MS = 1000;

// Which standard input and output count as the console.
enum class ConsoleRule : std::uint8_t {
  Terminal,  // only a terminal: /dev/null, a file, a pipe, any other device is a redirection
  // The window is the console: only a regular file, a pipe or a socket that someone gave the
  // program is a redirection; /dev/null (a desktop menu's standard input) leaves it the window.
  Window,
};

// True when a descriptor of this fstat mode, or one that is not open (`open` false), is the
// console under `rule`; `terminal` is isatty's answer.
bool counts_as_console(ConsoleRule rule, bool open, unsigned mode, bool terminal);

class LinuxSystemConsole final : public SystemConsole {
 public:
  // The descriptors are borrowed, not closed; tests pass pipes.
  explicit LinuxSystemConsole(int input_fd = 0, int output_fd = 1,
                              ConsoleRule rule = ConsoleRule::Terminal);

  bool input_is_console() override;
  bool output_is_console() override;
  // Ignores SIGINT: in raw mode Ctrl+C arrives as a key byte, and one from outside does nothing.
  void take_break_keys() override;
  // Linux has no break-checking setting; the flag is only kept.
  bool break_checking() override;
  void set_break_checking(bool on) override;
  int read_input_byte(InputWait wait) override;
  // Bytes that the reader does not take for OUTPUT_PATIENCE are dropped: a report nobody reads
  // must not hold up the end.
  void write_output(std::span<const std::uint8_t> bytes) override;
  // When redirected input ended while a line waited for it, one line on standard error first.
  [[noreturn]] void exit_process(int code) override;

 private:
  bool is_console(int fd) const;
  int next_input_byte(InputWait wait);

  int input_fd_;
  int output_fd_;
  ConsoleRule rule_;
  bool break_checking_ = false;
  bool ended_in_line_ = false;    // redirected input ended while a line waited for it
  bool output_given_up_ = false;  // standard output took nothing for OUTPUT_PATIENCE_MS
  std::array<std::uint8_t, 256> buffer_{};
  std::size_t buffered_ = 0;
  std::size_t next_ = 0;
};

}  // namespace kestuvan
