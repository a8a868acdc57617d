// Lines for standard error never wait for its reader: a pipe that is read gets every line in
// order; one that is full holds up neither the sayer nor the end, and what was dropped is
// counted, and said once it can be.
#include "platform/process/standard_error.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace kestuvan {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr auto PATIENCE = 20s;  // a deadline for a broken writer, never a measured time

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    read_end = ends[0];
    write_end = ends[1];
  }
  ~Pipe() {
    ::close(read_end);
    ::close(write_end);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  // Fills it: from now on every write waits for the reader.
  void fill() {
    ::fcntl(write_end, F_SETFL, O_NONBLOCK);
    const std::string junk(4096, '.');
    while (::write(write_end, junk.data(), junk.size()) > 0) {
    }
    ::fcntl(write_end, F_SETFL, 0);
  }
  // Reads what the writer of `lines` is stuck on, until it is idle: only then may the pipe be
  // closed under it.
  void release(ErrorLines& lines) {
    ::fcntl(read_end, F_SETFL, O_NONBLOCK);
    char bytes[65536];
    const auto deadline = Steady::now() + PATIENCE;
    while (!lines.flush(Steady::now() + 10ms) && Steady::now() < deadline) {
      while (::read(read_end, bytes, sizeof bytes) > 0) {
      }
    }
  }
  // Reads until `ending` has arrived or the patience runs out.
  std::string read_until(std::string_view ending) {
    std::string got;
    const auto deadline = Steady::now() + PATIENCE;
    while (!got.ends_with(ending) && Steady::now() < deadline) {
      pollfd in{read_end, POLLIN, 0};
      if (::poll(&in, 1, 100) <= 0) continue;
      char bytes[65536];
      const ssize_t count = ::read(read_end, bytes, sizeof bytes);
      if (count <= 0) break;
      got.append(bytes, static_cast<std::size_t>(count));
    }
    return got;
  }
};

TEST(ErrorLines, AReadPipeGetsEveryLineInOrderAndNothingIsCounted) {
  Pipe pipe;
  ErrorLines lines(pipe.write_end);
  lines.say("kestuvan: one\n");
  lines.say("kestuvan: two\nkestuvan: three\n");
  EXPECT_EQ(pipe.read_until("three\n"), "kestuvan: one\nkestuvan: two\nkestuvan: three\n");
  EXPECT_TRUE(lines.finish(Steady::now() + PATIENCE));
  EXPECT_EQ(lines.dropped(), 0U);
}

// The fault it guards against: a thread that said a line to a standard error nobody read
// stopped in the write, and so did the end that waited for it.
TEST(ErrorLines, AFullPipeHoldsUpNeitherTheSayerNorTheEndAndTheDroppedAreCounted) {
  Pipe pipe;
  pipe.fill();
  ErrorLines lines(pipe.write_end);
  constexpr int SAID = 200;
  for (int i = 0; i < SAID; ++i) lines.say("kestuvan: line " + std::to_string(i) + "\n");
  const auto bound = Steady::now() + 200ms;
  EXPECT_FALSE(lines.finish(bound)) << "nothing can have gone out";
  EXPECT_GE(Steady::now(), bound);
  // One in the write, the rest dropped: when the queue was full, and at the end.
  EXPECT_EQ(lines.dropped(), static_cast<std::uint64_t>(SAID));
  lines.say("kestuvan: after the end\n");
  EXPECT_EQ(lines.dropped(), static_cast<std::uint64_t>(SAID + 1));
  pipe.release(lines);
}

TEST(ErrorLines, LinesDroppedDuringTheRunAreSaidAtTheEndOnceTheReaderReads) {
  Pipe pipe;
  pipe.fill();
  ErrorLines lines(pipe.write_end);
  for (std::size_t i = 0; i < ErrorLines::CAPACITY + 11; ++i) lines.say("kestuvan: line\n");
  const std::uint64_t dropped = lines.dropped();
  EXPECT_GE(dropped, 10U) << "the queue holds CAPACITY, the writer one more";
  // The reader comes back: everything waiting goes out, then the count.
  std::string got;
  std::thread reader([&] { got = pipe.read_until("in time\n"); });
  EXPECT_FALSE(lines.finish(Steady::now() + PATIENCE)) << "lines were dropped";
  reader.join();
  EXPECT_TRUE(got.ends_with("kestuvan: line\nkestuvan: standard error: " + std::to_string(dropped) +
                            " lines dropped, as it was not read in time\n"))
      << got.substr(got.size() > 200 ? got.size() - 200 : 0);
}

}  // namespace
}  // namespace kestuvan
