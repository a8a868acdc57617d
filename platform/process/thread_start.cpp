/*
 * Starts threads with a computed stack size and a restricted signal mask, and tracks their end so
 * that a join can have a deadline. start_thread_body packs the body and a shared End into a
 * Launch, whose ownership passes to the new thread once creation succeeds. That thread runs the
 * body, destroys it and marks the End, on which join_until waits. In a StartedThread, a non-null
 * end_ means that a thread is still held; join and detach clear it.
 */
#include "platform/process/thread_start.h"

#include <dlfcn.h>
#include <limits.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/io/setup_error.h"
#include "platform/process/emergency_restore.h"

namespace kestuvan {

// Shared by the handle and the thread, since either may be finished with it first: after a detach
// the thread's Launch keeps it alive.
struct StartedThread::End {
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
};

namespace {

std::atomic<ThreadCreateCall> thread_create_call{::pthread_create};

// What the new thread takes over: its body and the mark of its end.
struct Launch {
  std::unique_ptr<ThreadBody> body;
  std::shared_ptr<StartedThread::End> end;
};

// Being noexcept, it ends the process through std::terminate if the body lets an exception out.
void run_launch(Launch& launch) noexcept {
  launch.body->run();
  // What the body holds goes before the end is marked, so a joined thread has left nothing.
  launch.body.reset();
  const std::lock_guard lock(launch.end->mutex);
  launch.end->ended = true;
  launch.end->changed.notify_all();
}

void* run_thread(void* argument) {
  const std::unique_ptr<Launch> launch(static_cast<Launch*>(argument));
  run_launch(*launch);
  return nullptr;
}

// The static TLS and the guard that glibc takes out of a thread's stack (0 where it does not
// say): __pthread_get_minstack is the minimum stack plus those, as the Rust runtime reads it.
std::size_t stack_taken_by_glibc() {
  using MinimumStack = std::size_t (*)(const pthread_attr_t*);
  // Looked up by name at run time, as the function is internal to glibc, and computed once. If it
  // reports 20000 bytes and PTHREAD_STACK_MIN is 16384, 3616 are taken.
  static const std::size_t taken = [] {
    const auto minimum =
        reinterpret_cast<MinimumStack>(::dlsym(RTLD_DEFAULT, "__pthread_get_minstack"));
    if (minimum == nullptr) return std::size_t{0};
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    const std::size_t whole = minimum(&attributes);
    ::pthread_attr_destroy(&attributes);
    const auto least = static_cast<std::size_t>(PTHREAD_STACK_MIN);
    return whole > least ? whole - least : 0;
  }();
  return taken;
}

// Rounds up to whole pages: with 4096-byte pages, 5000 becomes 8192, while 8192 stays as it is.
std::size_t page_rounded(std::size_t bytes) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

class ThreadAttributes {
 public:
  explicit ThreadAttributes(std::size_t stack_bytes) {
    ::pthread_attr_init(&attributes_);
    // The error is kept rather than thrown, so that start_thread_body can report it with the
    // thread's name.
    error_ = ::pthread_attr_setstacksize(&attributes_, thread_stack_size(stack_bytes));
  }
  ~ThreadAttributes() { ::pthread_attr_destroy(&attributes_); }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;

  const pthread_attr_t* get() const { return &attributes_; }
  int error() const { return error_; }

 private:
  pthread_attr_t attributes_{};
  int error_ = 0;
};

[[noreturn]] void throw_thread_start_failure(std::string_view name, int error) {
  throw SetupError(std::string(name) + ": cannot start: " + std::strerror(error) +
                   "; too many threads or too little memory");
}

}  // namespace

SignalsBlockedForStart::SignalsBlockedForStart() {
  sigset_t blocked;
  ::sigfillset(&blocked);
  // A blocked fault is still raised, but past its handler: the terminal would not be restored.
  for (const int fault : FAULT_SIGNALS) ::sigdelset(&blocked, fault);
  ::pthread_sigmask(SIG_SETMASK, &blocked, &previous_);
}

SignalsBlockedForStart::~SignalsBlockedForStart() {
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

// A need below PTHREAD_STACK_MIN is raised to it, as pthread_attr_setstacksize refuses less. For a
// need of 262144 with 5000 taken by glibc, the sum 267144 rounds up to 270336, or 66 pages of
// 4096.
std::size_t thread_stack_size(std::size_t need) {
  const std::size_t least = std::max(need, static_cast<std::size_t>(PTHREAD_STACK_MIN));
  return page_rounded(least + stack_taken_by_glibc());
}

void set_process_thread_defaults() {
  pthread_attr_t defaults;
  if (::pthread_getattr_default_np(&defaults) == 0) {
    ::pthread_attr_setstacksize(&defaults, thread_stack_size(LIBRARY_THREAD_STACK));
    ::pthread_setattr_default_np(&defaults);
    ::pthread_attr_destroy(&defaults);
  }
  ::mallopt(M_ARENA_MAX, 1);
}

StartedThread::StartedThread(pthread_t thread, std::shared_ptr<End> end) noexcept
    : thread_(thread), end_(std::move(end)) {}

StartedThread::~StartedThread() { join(); }

// Moving end_ leaves the source null, so its destructor does not join the thread a second time;
// its stale thread_ no longer matters.
StartedThread::StartedThread(StartedThread&& other) noexcept
    : thread_(other.thread_), end_(std::move(other.end_)) {}

StartedThread& StartedThread::operator=(StartedThread&& other) noexcept {
  if (this != &other) {
    // The thread held so far is joined before its handle is overwritten, so an assignment can
    // block until that thread ends.
    join();
    thread_ = other.thread_;
    end_ = std::move(other.end_);
  }
  return *this;
}

void StartedThread::join() noexcept {
  if (!end_) return;
  ::pthread_join(thread_, nullptr);
  end_.reset();
}

bool StartedThread::join_until(std::chrono::steady_clock::time_point deadline) noexcept {
  if (!end_) return true;
  {
    // The predicate covers a thread that ended before the wait began, as well as spurious
    // wake-ups. The inner scope must release the lock before join(), which resets end_ and may
    // destroy the mutex.
    std::unique_lock lock(end_->mutex);
    if (!end_->changed.wait_until(lock, deadline, [this] { return end_->ended; })) return false;
  }
  // Its body has returned: the thread is ending, and the join takes no time.
  join();
  return true;
}

void StartedThread::detach() noexcept {
  if (!end_) return;
  ::pthread_detach(thread_);
  end_.reset();
}

StartedThread start_thread_body(std::string_view name, std::size_t stack_bytes,
                                std::unique_ptr<ThreadBody> body) {
  auto launch =
      std::make_unique<Launch>(Launch{std::move(body), std::make_shared<StartedThread::End>()});
  // Copied before the start, because the new thread may finish and delete its Launch before the
  // create call even returns.
  std::shared_ptr<StartedThread::End> end = launch->end;
  const ThreadAttributes attributes(stack_bytes);
  if (attributes.error() != 0) throw_thread_start_failure(name, attributes.error());
  pthread_t thread{};
  int error = 0;
  {
    // The new thread inherits the mask in force at its creation. The scope ends right after the
    // call, so the starter has its own mask back before a failure is thrown.
    const SignalsBlockedForStart blocked;
    error = thread_create_call.load()(&thread, attributes.get(), run_thread, launch.get());
  }
  // On failure launch still owns the body, and the exception destroys both.
  if (error != 0) throw_thread_start_failure(name, error);
  // The thread owns its launch now.
  (void)launch.release();
  return StartedThread(thread, std::move(end));
}

ThreadCreateCall replace_thread_create_call(ThreadCreateCall call) noexcept {
  return thread_create_call.exchange(call);
}

}  // namespace kestuvan
