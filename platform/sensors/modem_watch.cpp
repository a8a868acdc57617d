#include "platform/sensors/modem_watch.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/io/setup_error.h"

namespace kestuvan {
namespace {

void do_nothing(int) {}

// Without SA_RESTART, so that the signal ends TIOCMIWAIT with EINTR instead of restarting it.
void take_sigurg_without_restart() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = do_nothing;
    ::sigfillset(&action.sa_mask);
    return ::sigaction(SIGURG, &action, nullptr) == 0;
  }();
  (void)installed;
}

void set_sigurg(int how) {
  sigset_t only;
  ::sigemptyset(&only);
  ::sigaddset(&only, SIGURG);
  ::pthread_sigmask(how, &only, nullptr);
}

// How long the end waits for the thread before it sends the signal again.
constexpr int END_RETRY_MS = 1;

}  // namespace

ModemWatch::ModemWatch(SerialCalls& calls, int port_fd, int lines)
    : calls_(calls),
      port_fd_(port_fd),
      lines_(lines),
      changed_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (!changed_) {
    throw_setup_error("serial line change wake-up: eventfd", errno,
                      "too many open files or too little memory");
  }
  take_sigurg_without_restart();
  // A SIGURG sent to the process then reaches the watching thread only.
  set_sigurg(SIG_BLOCK);
  thread_ = start_thread("serial line change thread", OWN_THREAD_STACK, [this] { watch(); });
}

ModemWatch::~ModemWatch() {
  stop_.store(true, std::memory_order_release);
  // A signal that lands just before the wait begins is lost: send it until the thread is done.
  while (watching()) {
    calls_.wake_change_wait(thread_.native_handle());
    pollfd ended{changed_.get(), POLLIN, 0};
    ::poll(&ended, 1, END_RETRY_MS);
    clear();
  }
  thread_.join();
}

void ModemWatch::clear() {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = ::read(changed_.get(), &count, sizeof count);
}

void ModemWatch::signal_change() {
  const std::uint64_t one = 1;
  // A full counter is already a wake-up.
  [[maybe_unused]] const ssize_t written = ::write(changed_.get(), &one, sizeof one);
}

void ModemWatch::watch() {
  set_sigurg(SIG_UNBLOCK);
  while (!stop_.load(std::memory_order_acquire)) {
    const int waited = calls_.wait_for_change(port_fd_, lines_);
    if (waited == -EINTR) {
      continue;
    }
    if (waited < 0) {
      break;
    }
    signal_change();
  }
  watching_.store(false, std::memory_order_release);
  signal_change();
}

}  // namespace kestuvan
