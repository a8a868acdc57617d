#include "platform/process/standard_error.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/io/fd_io.h"
#include "platform/process/exit_steps.h"
#include "platform/process/thread_start.h"

namespace kestuvan {

struct ErrorLines::State {
  explicit State(int descriptor) : fd(descriptor) {}

  const int fd;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> queue;
  bool writing = false;   // the thread is in a write, outside the mutex
  bool stopping = false;  // the thread takes no further text
  bool closed = false;    // the way out is over: every further text is dropped
  std::uint64_t dropped = 0;

  bool idle() const { return queue.empty() && !writing; }
};

namespace {

// The way out is over this long after the end was asked, whatever waits.
constexpr std::chrono::milliseconds END_BOUND{2500};
constexpr std::chrono::milliseconds STANDARD_ERROR_FLOOR{250};

void write_lines(const std::shared_ptr<ErrorLines::State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->changed.wait(lock, [&state] { return state->stopping || !state->queue.empty(); });
    if (state->stopping) return;
    const std::string text = std::move(state->queue.front());
    state->queue.pop_front();
    state->writing = true;
    lock.unlock();
    write_all(state->fd, text);
    lock.lock();
    state->writing = false;
    state->changed.notify_all();
  }
}

// Waits with the lock held until nothing waits or `deadline`; true when nothing waits.
bool wait_idle(ErrorLines::State& state, std::unique_lock<std::mutex>& lock,
               std::chrono::steady_clock::time_point deadline) {
  return state.changed.wait_until(lock, deadline, [&state] { return state.idle(); });
}

}  // namespace

ErrorLines::ErrorLines(int fd) : state_(std::make_shared<State>(fd)) {
  StartedThread writer = start_thread("standard error thread", OWN_THREAD_STACK,
                                      [state = state_] { write_lines(state); });
  // Never joined: a thread stuck in a write must not hold up the end; the state is shared.
  writer.detach();
}

ErrorLines::~ErrorLines() {
  const std::lock_guard lock(state_->mutex);
  state_->stopping = true;
  state_->changed.notify_all();
}

void ErrorLines::say(std::string text) {
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->closed || state_->queue.size() == CAPACITY) {
      ++state_->dropped;
      return;
    }
    state_->queue.push_back(std::move(text));
  }
  state_->changed.notify_all();
}

bool ErrorLines::flush(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(state_->mutex);
  return wait_idle(*state_, lock, deadline);
}

bool ErrorLines::finish(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(state_->mutex);
  bool idle = wait_idle(*state_, lock, deadline);
  const bool none_dropped = state_->dropped == 0;
  if (idle && !none_dropped) {
    state_->queue.push_back("kestuvan: standard error: " + std::to_string(state_->dropped) +
                            " lines dropped, as it was not read in time\n");
    state_->changed.notify_all();
    idle = wait_idle(*state_, lock, deadline);
  }
  if (!idle) {
    state_->dropped += state_->queue.size() + (state_->writing ? 1 : 0);
    state_->queue.clear();
  }
  state_->closed = true;
  return idle && none_dropped;
}

std::uint64_t ErrorLines::dropped() const {
  const std::lock_guard lock(state_->mutex);
  return state_->dropped;
}

namespace {

std::atomic<ErrorLines*> process_lines{nullptr};

}  // namespace

void start_standard_error() {
  if (process_lines.load() != nullptr) return;
  // Never destroyed: a thread may say a line while the process ends.
  process_lines.store(new ErrorLines(STDERR_FILENO));
}

void say_on_standard_error(std::string text) {
  if (ErrorLines* lines = process_lines.load()) {
    lines->say(std::move(text));
    return;
  }
  write_all(STDERR_FILENO, text);
}

void say_on_standard_error_first(std::string text) {
  ErrorLines* lines = process_lines.load();
  if (lines == nullptr) {
    write_all(STDERR_FILENO, text);
    return;
  }
  lines->say(std::move(text));
  lines->flush(std::chrono::steady_clock::now() + STANDARD_ERROR_PATIENCE);
}

void finish_standard_error() {
  ErrorLines* lines = process_lines.load();
  if (lines == nullptr) return;
  // Its own patience, within the end's bound; a healthy reader needs far less than the floor.
  const auto now = std::chrono::steady_clock::now();
  const auto deadline = std::max(now + STANDARD_ERROR_FLOOR,
                                 std::min(now + STANDARD_ERROR_PATIENCE, end_deadline(END_BOUND)));
  lines->finish(deadline);
}

}  // namespace kestuvan
