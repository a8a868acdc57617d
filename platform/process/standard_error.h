#pragma once
// Lines for standard error that never wait for whoever reads it: any thread hands its text to a
// bounded queue and goes on, and one thread of its own writes the queue out. A text that finds
// the queue full is dropped and counted. At the way out the queue gets a short bound; what
// cannot go out by then is dropped and counted, and the count is said last, if it can go out.
// Crossing threads: the queue and the counts, under one mutex held only to move a text in or
// out, never while writing.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kestuvan {

// How long the way out gives standard error to take what waits.
inline constexpr std::chrono::milliseconds STANDARD_ERROR_PATIENCE{1000};

class ErrorLines {
 public:
  static constexpr std::size_t CAPACITY = 64;

  // Starts the thread that writes to `fd` (borrowed, never closed); SetupError when it cannot.
  explicit ErrorLines(int fd);
  // Ends the thread when it is idle; one still stuck in a write is left to the process's end.
  ~ErrorLines();
  ErrorLines(const ErrorLines&) = delete;
  ErrorLines& operator=(const ErrorLines&) = delete;

  // Any thread; `text` is one or more whole lines, each with its line feed. Never waits.
  void say(std::string text);
  // Waits until every text handed over is written, or until `deadline`; true when they are.
  bool flush(std::chrono::steady_clock::time_point deadline);
  // Waits until every text handed over is written, or until `deadline`; then adds the line
  // that counts the dropped ones, when there are any, with the same bound. False when
  // something was dropped or is still unwritten.
  bool finish(std::chrono::steady_clock::time_point deadline);
  // Texts dropped so far: the queue was full, or the way out stopped waiting for them.
  std::uint64_t dropped() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The process's standard error through one ErrorLines, started once the signal thread exists.
// Before it is started, and after it could not be, a text is written at once.
void start_standard_error();
void say_on_standard_error(std::string text);
// The same, then waits at most STANDARD_ERROR_PATIENCE for it to be written: for a line that
// must stand before what follows on standard output.
void say_on_standard_error_first(std::string text);
// The last exit step, run by run_exit_steps after every other.
void finish_standard_error();

}  // namespace kestuvan
