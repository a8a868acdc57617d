/*
 * Checks when a file descriptor counts as a console, and how LinuxSystemConsole moves bytes and
 * handles the break keys. The rule is tried first as a plain function on made-up file modes, then
 * on open descriptors. Pipe plays the part of redirected input and output, so no terminal is
 * needed. Order matters around it: the end of input can be seen only after the write end is closed
 * and the bytes before it are read.
 */
#include "platform/terminal/linux_system_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace kestuvan {
namespace {

class Pipe {
 public:
  // EXPECT, because the ASSERT macros return from the function and gtest does not allow that in a
  // constructor.
  Pipe() { EXPECT_EQ(::pipe2(ends_, O_CLOEXEC), 0); }
  ~Pipe() {
    close_write();
    ::close(ends_[0]);
  }
  int read_end() const { return ends_[0]; }
  int write_end() const { return ends_[1]; }
  // Expects one call to take the whole vector. The 300 bytes used here fit in an empty pipe, so
  // the call does not block although nobody is reading yet.
  void write(const std::vector<std::uint8_t>& bytes) const {
    ASSERT_EQ(::write(ends_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void close_write() {
    if (ends_[1] >= 0) {
      ::close(ends_[1]);
      // Marks the end as closed, so the destructor's second call does nothing instead of closing a
      // number that may since belong to another file.
      ends_[1] = -1;
    }
  }

 private:
  int ends_[2] = {-1, -1};
};

TEST(ConsoleRule, TheWindowLeavesDevicesAndDevNullToItselfTheTerminalOnlyItself) {
  struct Case {
    const char* given;
    bool open;
    unsigned mode;
    bool terminal;
    bool console_for_terminal;
    bool console_for_window;
  };
  for (const Case& given : {
           Case{"a terminal", true, S_IFCHR, true, true, true},
           Case{"/dev/null", true, S_IFCHR, false, false, true},
           Case{"a block device", true, S_IFBLK, false, false, true},
           Case{"a regular file", true, S_IFREG, false, false, false},
           Case{"a pipe", true, S_IFIFO, false, false, false},
           Case{"a socket", true, S_IFSOCK, false, false, false},
           Case{"nothing open", false, 0, false, false, true},
       }) {
    EXPECT_EQ(counts_as_console(ConsoleRule::Terminal, given.open, given.mode, given.terminal),
              given.console_for_terminal)
        << given.given;
    // A closed descriptor counts as a console for Window and not for Terminal; so does a device
    // that is no terminal.
    EXPECT_EQ(counts_as_console(ConsoleRule::Window, given.open, given.mode, given.terminal),
              given.console_for_window)
        << given.given;
  }
}

TEST(ConsoleRule, DevNullIsTheWindowsConsoleAndARedirectionOfTheTerminal) {
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(null, 0);
  LinuxSystemConsole window(null, null, ConsoleRule::Window);
  LinuxSystemConsole terminal(null, null, ConsoleRule::Terminal);
  EXPECT_TRUE(window.input_is_console());
  EXPECT_TRUE(window.output_is_console());
  EXPECT_FALSE(terminal.input_is_console());
  EXPECT_FALSE(terminal.output_is_console());
  Pipe pipe;
  EXPECT_FALSE(LinuxSystemConsole(pipe.read_end(), pipe.write_end(), ConsoleRule::Window)
                   .input_is_console());
  ::close(null);
}

TEST(LinuxSystemConsole, ReadsRedirectedInputWithAndWithoutWaiting) {
  Pipe input;
  LinuxSystemConsole console(input.read_end(), input.write_end());
  EXPECT_FALSE(console.input_is_console());
  EXPECT_FALSE(console.output_is_console());
  // The write end is still open, so an empty pipe means "nothing yet" and not the end.
  EXPECT_EQ(console.read_input_byte(InputWait::NoWait), NO_INPUT_YET);

  std::vector<std::uint8_t> bytes(300);  // more than one buffer's worth
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The cast wraps at 256: byte 37 is 259 - 256 = 3. Neighbouring bytes differ, so a lost or
    // doubled one shows.
    bytes[i] = static_cast<std::uint8_t>(i * 7);
  }
  input.write(bytes);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    ASSERT_EQ(console.read_input_byte(i % 2 == 0 ? InputWait::Wait : InputWait::NoWait), bytes[i])
        << i;
  }
  EXPECT_EQ(console.read_input_byte(InputWait::NoWait), NO_INPUT_YET);
  // The lowest and highest byte must arrive as data and not be taken for one of the two special
  // results.
  input.write({0x00, 0xFF});
  input.close_write();
  EXPECT_EQ(console.read_input_byte(InputWait::NoWait), 0x00);
  EXPECT_EQ(console.read_input_byte(InputWait::NoWait), 0xFF);
  EXPECT_EQ(console.read_input_byte(InputWait::NoWait), END_OF_INPUT);
  EXPECT_EQ(console.read_input_byte(InputWait::Wait), END_OF_INPUT);
}

TEST(LinuxSystemConsole, WritesEveryByteThroughAFullPipe) {
  Pipe output;
  ASSERT_EQ(::fcntl(output.write_end(), F_SETFL, O_NONBLOCK), 0);  // short writes and EAGAIN
  std::vector<std::uint8_t> bytes(1 << 20);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // 251 does not divide the reader's chunk of 4096, so a lost or repeated chunk would shift the
    // pattern by 80.
    bytes[i] = static_cast<std::uint8_t>(i % 251);
  }
  std::vector<std::uint8_t> received;
  std::thread reader([&] {
    std::uint8_t chunk[4096];
    ssize_t count = 0;
    while ((count = ::read(output.read_end(), chunk, sizeof chunk)) > 0) {
      received.insert(received.end(), chunk, chunk + count);
    }
  });
  LinuxSystemConsole console(-1, output.write_end());
  console.write_output(bytes);
  // The reader's loop ends only when read returns 0, which needs the write end closed; without
  // this the join would wait forever.
  output.close_write();
  reader.join();
  EXPECT_EQ(received, bytes);
}

TEST(LinuxSystemConsole, TakingTheBreakKeysIgnoresInterrupts) {
  // Kept to be put back at the end, since the handling of SIGINT belongs to the whole process and
  // later tests share it.
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGINT, nullptr, &previous), 0);
  LinuxSystemConsole console;
  console.take_break_keys();
  EXPECT_EQ(::raise(SIGINT), 0);  // would end the test program if not ignored
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  ::sigaction(SIGINT, &previous, nullptr);

  EXPECT_FALSE(console.break_checking());
  console.set_break_checking(true);
  EXPECT_TRUE(console.break_checking());
}

}  // namespace
}  // namespace kestuvan
