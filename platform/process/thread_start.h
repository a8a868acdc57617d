#pragma once
// The one way the program starts a thread: on a stack of the size the thread asks for, whatever
// the stack limit (ulimit -s); with every signal blocked but the faults, so that only the signal
// thread takes them (through its signalfd) and a fault still reaches its handler on any thread;
// and a thread that cannot start is a set-up failure that names it. The started thread is
// owned by a StartedThread, which joins it (at once or by a deadline) or lets it go.

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kestuvan {

inline constexpr std::size_t KIB = 1024;
// A thread of the program's own code: its loop, its text and its system calls.
inline constexpr std::size_t OWN_THREAD_STACK = 256 * KIB;
// A library's thread started with no stack size of its own (libusb's, the GL driver's, SDL's).
inline constexpr std::size_t LIBRARY_THREAD_STACK = 2048 * KIB;

// Every signal but the faults blocked while it lives, so that a thread started meanwhile, by
// the starter or by a library (libmicrohttpd's), inherits that mask.
class SignalsBlockedForStart {
 public:
  SignalsBlockedForStart();
  ~SignalsBlockedForStart();
  SignalsBlockedForStart(const SignalsBlockedForStart&) = delete;
  SignalsBlockedForStart& operator=(const SignalsBlockedForStart&) = delete;

 private:
  sigset_t previous_{};
};

// The stack size to ask pthread or a library for, so that `need` is left for the thread's own
// use: glibc carves the static TLS (large under ThreadSanitizer) out of the size it is given.
std::size_t thread_stack_size(std::size_t need);

// Once in main, before any thread exists: a library's thread started with no attributes gets
// LIBRARY_THREAD_STACK rather than one that follows RLIMIT_STACK, and every thread allocates
// from the one malloc arena, since each further arena reserves 64 MB of address space, which
// the real-time mode's mlockall would count as locked.
void set_process_thread_defaults();

// The code a thread runs; the starter owns it until the thread has run it.
class ThreadBody {
 public:
  virtual ~ThreadBody() = default;
  virtual void run() = 0;
};

// A thread of ours, or none. The owner ends it: join() (the thread must be on its way to its
// end), join_until(), or detach(). A thread still joinable when its handle goes is joined.
class StartedThread {
 public:
  StartedThread() = default;
  ~StartedThread();
  StartedThread(StartedThread&& other) noexcept;
  StartedThread& operator=(StartedThread&& other) noexcept;
  StartedThread(const StartedThread&) = delete;
  StartedThread& operator=(const StartedThread&) = delete;

  bool joinable() const noexcept { return end_ != nullptr; }
  pthread_t native_handle() const noexcept { return thread_; }
  void join() noexcept;
  // Waits for the thread until `deadline` and joins it when it has ended by then; false, the
  // thread still running and still joinable, when it has not. True at once without a thread.
  bool join_until(std::chrono::steady_clock::time_point deadline) noexcept;
  // The thread runs on to its end on its own; the handle holds none from now on.
  void detach() noexcept;

  struct End;  // shared with the thread, which marks it when its body has returned

 private:
  friend StartedThread start_thread_body(std::string_view name, std::size_t stack_bytes,
                                         std::unique_ptr<ThreadBody> body);
  StartedThread(pthread_t thread, std::shared_ptr<End> end) noexcept;

  pthread_t thread_{};
  std::shared_ptr<End> end_;
};

// Starts `body` on a thread with `stack_bytes` of stack for its own use (thread_stack_size).
// SetupError when it cannot start:
// "NAME: cannot start: <reason>; too many threads or too little memory".
StartedThread start_thread_body(std::string_view name, std::size_t stack_bytes,
                                std::unique_ptr<ThreadBody> body);

template <typename Function>
class ThreadBodyOf final : public ThreadBody {
 public:
  explicit ThreadBodyOf(Function function) : function_(std::move(function)) {}
  void run() override { function_(); }

 private:
  Function function_;
};

template <typename Function>
StartedThread start_thread(std::string_view name, std::size_t stack_bytes, Function&& function) {
  using Body = ThreadBodyOf<std::decay_t<Function>>;
  return start_thread_body(name, stack_bytes,
                           std::make_unique<Body>(std::forward<Function>(function)));
}

// The call that makes a thread, pthread_create unless a test has put a refusal in its place.
using ThreadCreateCall = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
// Puts `call` in place for every start from now on; returns the call it replaces.
ThreadCreateCall replace_thread_create_call(ThreadCreateCall call) noexcept;

}  // namespace kestuvan
