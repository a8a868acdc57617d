/*
 * Turns signals that would end, stop or notify the process into ordinary calls on one thread.
 * block_process_signals must run before a ProcessSignals is built: a signal left unblocked takes
 * its default action instead of waiting for the signalfd, and both use the set from taken_signals
 * so that they agree. The thread loops in take_signals, waiting on the signalfd and a wake-up
 * eventfd, and hands what it reads to take, which picks the outcome. listener_mutex_ guards the
 * listener and the hangup choices, which other threads may set meanwhile.
 */
#include "platform/process/process_signals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "platform/io/setup_error.h"
#include "platform/process/exit_steps.h"
#include "platform/process/thread_start.h"

namespace kestuvan {
namespace {

constexpr std::array FIXED_ENDING_SIGNALS = {
    SIGTERM,   SIGHUP,  SIGQUIT, SIGINT,  SIGUSR1, SIGUSR2,   SIGALRM,
    SIGVTALRM, SIGPROF, SIGXCPU, SIGTRAP, SIGSYS,  SIGSTKFLT, SIGPWR,
};
constexpr std::array STOPPING_SIGNALS = {SIGTSTP, SIGTTIN, SIGTTOU};

std::vector<int> make_ending_signals() {
  std::vector<int> signals(FIXED_ENDING_SIGNALS.begin(), FIXED_ENDING_SIGNALS.end());
  // The C library keeps the first real-time signals for itself; SIGRTMIN is past them.
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
  return signals;
}

bool is_stopping(int signal) {
  for (const int stopping : STOPPING_SIGNALS) {
    if (stopping == signal) return true;
  }
  return false;
}

// Linux queues a blocked signal even when its disposition is SIG_IGN, so the signalfd still
// reports it; take has to ask here and drop it. The disposition is read when the signal is taken,
// so a later change to SIG_IGN counts too.
bool ignored(int signal) {
  struct sigaction action {};
  return ::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

// The default action is set before the signal is unblocked, and raise needs it unblocked in this
// thread, or the signal would just stay pending. The fallback status follows the shell's
// convention: SIGTERM, 15, gives 143.
[[noreturn]] void die_by(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // only if the signal did not end the process
}

}  // namespace

std::span<const int> ending_signals() {
  // Built at run time because SIGRTMIN is a call into the C library; static, so that the returned
  // span stays valid.
  static const std::vector<int> signals = make_ending_signals();
  return signals;
}

sigset_t taken_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : ending_signals()) sigaddset(&set, signal);
  for (const int signal : STOPPING_SIGNALS) sigaddset(&set, signal);
  sigaddset(&set, SIGCONT);
  sigaddset(&set, SIGWINCH);
  return set;
}

void block_process_signals() {
  // A file size limit (ulimit -f) then fails the log's write with EFBIG, counted like a full
  // disk, and the measurement goes on.
  ::signal(SIGXFSZ, SIG_IGN);
  const sigset_t set = taken_signals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

ProcessSignals::ProcessSignals() {
  const sigset_t set = taken_signals();
  wake_ = OwnedFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  signals_ = OwnedFd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!wake_ || !signals_) {
    throw_setup_error("signal handling: cannot create its descriptors", errno,
                      "raise the limit of open files (ulimit -n)");
  }
  // No taken signal reaches the thread but through the signalfd.
  thread_ = start_thread("signal thread", OWN_THREAD_STACK, [this] { take_signals(); });
}

// The thread polls with no timeout, so the eventfd has to be written before the join, which would
// otherwise wait for the next signal and beyond.
ProcessSignals::~ProcessSignals() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
  thread_.join();
}

// The listener is called with this mutex held, so once listen returns, the previous one is no
// longer in use and may be destroyed. A listener must not call listen itself: the mutex is not
// recursive.
void ProcessSignals::listen(SignalListener* listener) {
  const std::lock_guard lock(listener_mutex_);
  listener_ = listener;
}

void ProcessSignals::take_hangup(HangupAction action, void* context) {
  const std::lock_guard lock(listener_mutex_);
  hangup_ = action;
  hangup_context_ = context;
}

void ProcessSignals::close_on_hangup() {
  const std::lock_guard lock(listener_mutex_);
  hangup_closes_ = true;
}

void ProcessSignals::take_signals() {
  for (;;) {
    std::array<pollfd, 2> fds{{{wake_.get(), POLLIN, 0}, {signals_.get(), POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the signalfd, so a requested end wins over signals still waiting.
    if (fds[0].revents != 0) return;
    signalfd_siginfo info{};
    if (::read(signals_.get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    take(static_cast<int>(info.ssi_signo));
  }
}

void ProcessSignals::take(int signal) {
  if (signal == SIGWINCH || signal == SIGCONT) {
    const std::lock_guard lock(listener_mutex_);
    if (listener_ == nullptr) return;
    if (signal == SIGWINCH) {
      listener_->resized();
    } else {
      listener_->continued();
    }
    return;
  }
  if (ignored(signal)) return;
  bool close = false;
  if (signal == SIGHUP) {
    const std::lock_guard lock(listener_mutex_);
    // A hangup action comes before hangup_closes_ when both are set. It runs under the mutex, so
    // it must not call back into listen, take_hangup or close_on_hangup.
    if (hangup_ != nullptr) {
      hangup_(hangup_context_);
      return;
    }
    close = hangup_closes_;
  }
  // The display is given back before SIGSTOP, which freezes all threads, this one included. The
  // mutex is released first. After a SIGCONT the loop goes on and reads that signal from the
  // signalfd, which leads to continued().
  if (is_stopping(signal)) {
    {
      const std::lock_guard lock(listener_mutex_);
      if (listener_ != nullptr) listener_->give_back_for_stop();
    }
    ::kill(::getpid(), SIGSTOP);
    return;
  }
  // Marked before the display is given back, so that the time this takes counts against the end's
  // deadline.
  note_end_asked();
  {
    const std::lock_guard lock(listener_mutex_);
    if (listener_ != nullptr) listener_->give_back_for_end();
  }
  run_exit_steps();
  if (close) ::_exit(0);
  die_by(signal);
}

}  // namespace kestuvan
