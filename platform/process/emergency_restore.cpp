/*
 * Puts a terminal back to given modes when a fault signal ends the process. Arming fills one
 * shared record and publishes it through its descriptor; the handler, installed at the first
 * arming, takes that descriptor, restores the terminal and raises the signal again with its
 * default action. Disarming only withdraws the descriptor and leaves the handlers in place.
 */
#include "platform/process/emergency_restore.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

namespace kestuvan {
namespace {

struct EmergencyRestore {
  std::atomic<int> fd{-1};
  termios modes{};
  std::array<char, 256> bytes{};
  std::size_t length = 0;
};
EmergencyRestore emergency;
std::mutex arming;  // two displays never arm at once; the handler itself takes no lock
std::array<struct sigaction, FAULT_SIGNALS.size()> previous_fatal_actions{};
std::once_flag fatal_handlers_installed;

void restore_in_emergency() {
  // The exchange takes the record, so one arming is restored at most once even if two threads
  // fault; acquire pairs with the release store that published the fields.
  const int fd = emergency.fd.exchange(-1, std::memory_order_acquire);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, emergency.bytes.data(), emergency.length);
  ::tcsetattr(fd, TCSANOW, &emergency.modes);
}

extern "C" void on_fatal_signal(int signal, siginfo_t* info, void* context) {
  for (std::size_t i = 0; i < FAULT_SIGNALS.size(); ++i) {
    if (FAULT_SIGNALS[i] != signal) continue;
    const struct sigaction& previous = previous_fatal_actions[i];
    // The flag tells which of the two handler members is valid; SIG_DFL and SIG_IGN are markers,
    // not functions to call.
    if (previous.sa_flags & SA_SIGINFO) {
      previous.sa_sigaction(signal, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
      previous.sa_handler(signal);
    }
  }
  restore_in_emergency();
  ::signal(signal, SIG_DFL);
  ::raise(signal);  // delivered with the default action once this handler returns
}

void install_fatal_handlers() {
  for (std::size_t i = 0; i < FAULT_SIGNALS.size(); ++i) {
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ::sigaction(FAULT_SIGNALS[i], &action, &previous_fatal_actions[i]);
  }
}

}  // namespace

void arm_emergency_restore(int fd, const termios& modes, std::string_view restore) {
  const std::lock_guard lock(arming);
  emergency.fd.store(-1, std::memory_order_relaxed);
  // CAN first: it ends an escape sequence a frame may have been cut in.
  emergency.bytes[0] = '\x18';
  // One byte is taken by CAN, so at most 255 bytes of `restore` are kept.
  const std::size_t kept = std::min(restore.size(), emergency.bytes.size() - 1);
  std::memcpy(emergency.bytes.data() + 1, restore.data(), kept);
  emergency.length = 1 + kept;
  emergency.modes = modes;
  // Stored last, so that a handler that sees the descriptor also sees the fields written above.
  emergency.fd.store(fd, std::memory_order_release);
  std::call_once(fatal_handlers_installed, install_fatal_handlers);
}

void disarm_emergency_restore() { emergency.fd.store(-1, std::memory_order_release); }

}  // namespace kestuvan
