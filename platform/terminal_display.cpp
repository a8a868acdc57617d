/*
 * Takes a terminal over, draws a grid on it, reads keys from it and gives it back. During a
 * session present_frames draws and read_keys fills the type-ahead buffer, while take_signals runs
 * from construction to destruction. session_mutex_ orders entering, leaving, suspending and
 * resuming; tty_mutex_ keeps writes whole and in step with state_. block_terminal_signals has to
 * run before other threads start, since a thread with these signals unblocked would take them past
 * the signalfd. Exit and fatal signals reach the restore through the globals active_display and
 * emergency.
 */
#include "platform/terminal_display.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "console/screen.h"
#include "platform/fd_io.h"
#include "platform/process/exit_steps.h"
#include "platform/setup_error.h"
#include "platform/terminal_info.h"

namespace kestuvan {
namespace {

constexpr std::chrono::milliseconds FRAME_INTERVAL{16};
constexpr int IDLE_POLL_MS = 100;  // how often the key reader looks again while it may not read

constexpr std::array TERMINATING_SIGNALS = {SIGTERM, SIGHUP, SIGQUIT};
constexpr std::array STOPPING_SIGNALS = {SIGTSTP, SIGTTIN, SIGTTOU};
constexpr std::array FATAL_SIGNALS = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Used both for blocking and for the signalfd, and the two must agree: a signal that is not
// blocked gets its ordinary action and need not reach the descriptor.
sigset_t terminal_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : TERMINATING_SIGNALS) sigaddset(&set, signal);
  for (const int signal : STOPPING_SIGNALS) sigaddset(&set, signal);
  sigaddset(&set, SIGCONT);
  sigaddset(&set, SIGWINCH);
  return set;
}

// The way back for a fatal signal, prepared before the terminal is changed: only
// async-signal-safe work (write, tcsetattr) is done with it.
struct EmergencyRestore {
  // Stands for the whole record: -1 means nothing to restore. It is stored last, with release, so
  // whoever takes it finds the other fields complete.
  std::atomic<int> fd{-1};
  termios modes{};
  std::array<char, 256> bytes{};
  std::size_t length = 0;
};
EmergencyRestore emergency;
std::array<struct sigaction, FATAL_SIGNALS.size()> previous_fatal_actions{};
std::once_flag fatal_handlers_installed;

std::atomic<TerminalDisplay*> active_display{nullptr};
std::once_flag exit_hook_installed;

void restore_in_emergency() {
  // The exchange lets only one caller have the descriptor, so the terminal is restored once even
  // if several threads fail together.
  const int fd = emergency.fd.exchange(-1, std::memory_order_acquire);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, emergency.bytes.data(), emergency.length);
  ::tcsetattr(fd, TCSANOW, &emergency.modes);
}

extern "C" void on_fatal_signal(int signal, siginfo_t* info, void* context) {
  for (std::size_t i = 0; i < FATAL_SIGNALS.size(); ++i) {
    if (FATAL_SIGNALS[i] != signal) continue;
    const struct sigaction& previous = previous_fatal_actions[i];
    // The flag tells which of the two handler forms was installed; SIG_DFL and SIG_IGN are marks
    // and cannot be called.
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
  for (std::size_t i = 0; i < FATAL_SIGNALS.size(); ++i) {
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ::sigaction(FATAL_SIGNALS[i], &action, &previous_fatal_actions[i]);
  }
}

void arm_emergency_restore(int fd, const termios& modes, std::string_view restore) {
  // Disarmed before the fields are rewritten; the release store below arms it again once they are
  // complete.
  emergency.fd.store(-1, std::memory_order_relaxed);
  // CAN first: it ends an escape sequence a frame may have been cut in.
  const std::string bytes = "\x18" + std::string(restore);
  emergency.length = std::min(bytes.size(), emergency.bytes.size());
  std::memcpy(emergency.bytes.data(), bytes.data(), emergency.length);
  emergency.modes = modes;
  emergency.fd.store(fd, std::memory_order_release);
  std::call_once(fatal_handlers_installed, install_fatal_handlers);
}

void disarm_emergency_restore() { emergency.fd.store(-1, std::memory_order_release); }

// An atexit function takes no argument, so it finds the display through the global. It does
// nothing once the session has ended.
void restore_at_exit() {
  if (TerminalDisplay* display = active_display.load()) display->restore_start_mode();
}

// The signal is blocked in the calling thread, so raise would leave it pending unless it is
// unblocked first. Dying by the signal itself shows the parent the true cause; the exit status,
// 143 for SIGTERM, is only the fallback.
[[noreturn]] void die_by(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

}  // namespace

// `start` is read on entry before anything changes and is what goes back to the terminal; `raw` is
// derived from it.
struct TerminalDisplay::Modes {
  termios start{};
  termios raw{};
};

void block_terminal_signals() {
  const sigset_t set = terminal_signal_set();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TerminalDisplay::TerminalDisplay(std::string title, TerminalOptions options)
    : title_(std::move(title)), options_(std::move(options)), modes_(std::make_unique<Modes>()) {
  // No terminal is no error here: enter_graphics_mode answers that this display cannot show.
  tty_ = OwnedFd(::open(options_.device.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
  // Two descriptors, because the workers stop with each session while the signal thread stops only
  // in the destructor.
  workers_wake_ = OwnedFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  signal_wake_ = OwnedFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  const sigset_t set = terminal_signal_set();
  signals_ = OwnedFd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!workers_wake_ || !signal_wake_ || !signals_) {
    throw_setup_error("terminal display: cannot create its event descriptors", errno,
                      "raise the limit of open files (ulimit -n)");
  }
  // Started last: if the constructor threw with the thread running, destroying the joinable
  // std::thread would end the process.
  signal_thread_ = std::thread(&TerminalDisplay::take_signals, this);
}

TerminalDisplay::~TerminalDisplay() {
  restore_start_mode();
  const std::uint64_t one = 1;
  // The thread uses the mutexes and descriptors of this object, so it has to be joined before the
  // members are destroyed.
  [[maybe_unused]] const ssize_t written = ::write(signal_wake_.get(), &one, sizeof one);
  signal_thread_.join();
}

bool TerminalDisplay::enter_graphics_mode(const ScreenGrid& grid) {
  std::lock_guard session(session_mutex_);
  // A shown or suspended session counts as entered and keeps the grid it was given first.
  if (state_ != TerminalState::Start) return true;
  if (!tty_ || ::tcgetattr(tty_.get(), &modes_->start) != 0) return false;
  if (!terminfo_read_) {
    const TerminfoEntry entry = read_terminfo(tty_.get());
    // The decoder has no lock; it may be changed here because no key reader runs in the Start
    // state.
    for (const auto& [bytes, key] : entry.key_sequences) decoder_.add_sequence(bytes, key);
    const char* term = std::getenv("TERM");
    const char* colorterm = std::getenv("COLORTERM");
    traits_ = options_.traits.value_or(
        terminal_traits(term ? term : "", colorterm ? colorterm : "", entry.direct_colour));
    terminfo_read_ = true;
  }
  modes_->raw = modes_->start;
  ::cfmakeraw(&modes_->raw);  // also ISIG off: Ctrl+C, Ctrl+Z and Ctrl+\ arrive as bytes
  // A read returns as soon as one byte is there, without a timer of its own; the Esc timeout is
  // kept by poll in read_keys.
  modes_->raw.c_cc[VMIN] = 1;
  modes_->raw.c_cc[VTIME] = 0;
  restore_bytes_ = restore_sequence(traits_);
  grid_ = &grid;

  // Armed before take_over changes anything, so a fatal signal in the middle of it finds the way
  // back ready.
  arm_emergency_restore(tty_.get(), modes_->start, restore_bytes_);
  active_display.store(this);
  std::call_once(exit_hook_installed, [] { std::atexit(restore_at_exit); });
  if (!take_over(enter_sequence(traits_, title_))) {
    active_display.store(nullptr);
    disarm_emergency_restore();
    return false;
  }
  start_workers();
  return true;
}

void TerminalDisplay::restore_start_mode() {
  std::lock_guard session(session_mutex_);
  end_session();
}

// Called with session_mutex_ held. The workers stop first so that no frame follows the restore,
// and the emergency restore is disarmed last so that it still covers give_back. Without a session
// the steps find nothing to undo.
void TerminalDisplay::end_session() {
  stop_workers();
  give_back(TerminalState::Start);
  TerminalDisplay* self = this;
  active_display.compare_exchange_strong(self, nullptr);
  disarm_emergency_restore();
}

bool TerminalDisplay::take_over(std::string_view sequence) {
  std::lock_guard tty(tty_mutex_);
  if (::tcsetattr(tty_.get(), TCSADRAIN, &modes_->raw) != 0) return false;
  if (!write_terminal(sequence)) {
    ::tcsetattr(tty_.get(), TCSADRAIN, &modes_->start);
    return false;
  }
  // Set under tty_mutex_ after the sequence is written, so the presenter cannot draw before the
  // terminal is ready. The two flags make its next frame measure the terminal and redraw all of
  // it.
  state_ = TerminalState::Shown;
  redraw_ = true;
  resized_ = true;
  return true;
}

void TerminalDisplay::give_back(TerminalState next) {
  std::lock_guard tty(tty_mutex_);
  // A suspended terminal has already been given back and may be in use by the shell, so ending the
  // session then changes only the state.
  if (state_ == TerminalState::Shown) {
    write_terminal(restore_bytes_);
    ::tcsetattr(tty_.get(), TCSADRAIN, &modes_->start);
  }
  if (state_ != TerminalState::Start) state_ = next;
}

void TerminalDisplay::start_workers() {
  stopping_ = false;
  presenter_ = std::thread(&TerminalDisplay::present_frames, this);
  key_reader_ = std::thread(&TerminalDisplay::read_keys, this);
}

void TerminalDisplay::stop_workers() {
  if (!presenter_.joinable() && !key_reader_.joinable()) return;
  stopping_ = true;
  const std::uint64_t one = 1;
  // The key reader sleeps in poll and the presenter on a condition variable, so each needs its own
  // wake-up after stopping_ is set.
  [[maybe_unused]] const ssize_t written = ::write(workers_wake_.get(), &one, sizeof one);
  wake_presenter();
  if (presenter_.joinable()) presenter_.join();
  if (key_reader_.joinable()) key_reader_.join();
  // Empties the counter; otherwise the next session's key reader would see the old wake-up and
  // return at once.
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = ::read(workers_wake_.get(), &count, sizeof count);
}

void TerminalDisplay::suspend() {
  // The workers are not stopped: they see the new state and idle until resume.
  if (state_ == TerminalState::Shown) give_back(TerminalState::Suspended);
}

void TerminalDisplay::resume() {
  if (state_ == TerminalState::Shown) {
    // Stopped by SIGSTOP while shown: the shell may have reset the modes and the screen.
    std::lock_guard tty(tty_mutex_);
    ::tcsetattr(tty_.get(), TCSADRAIN, &modes_->raw);
    write_terminal(resume_sequence(traits_));
    redraw_ = true;
    resized_ = true;
  } else if (state_ == TerminalState::Suspended && in_foreground()) {
    // SIGCONT also arrives when the process is continued in the background. The terminal then
    // belongs to another group, so the state stays Suspended until a SIGCONT finds this process in
    // front.
    take_over(enter_sequence(traits_, title_));
  }
  wake_presenter();
}

void TerminalDisplay::wake_presenter() {
  {
    // Set under the mutex, or the notification could fall between the presenter's check of woken_
    // and its sleep and be lost until the interval ends.
    std::lock_guard lock(wake_mutex_);
    woken_ = true;
  }
  wake_.notify_one();
}

bool TerminalDisplay::write_terminal(std::string_view bytes) {
  return write_all(tty_.get(), bytes);
}

TerminalSize TerminalDisplay::terminal_size() const {
  winsize size{};
  // Zeros mean an unknown size, which FramePainter takes as large enough.
  if (::ioctl(tty_.get(), TIOCGWINSZ, &size) != 0) return {};
  return {size.ws_row, size.ws_col};
}

bool TerminalDisplay::in_foreground() const {
  // A terminal that is not this process's controlling terminal has no foreground to wait for.
  const pid_t group = ::tcgetpgrp(tty_.get());
  return group < 0 || group == ::getpgrp();
}

void TerminalDisplay::present_frames() {
  // Made anew for each session, so it starts without any belief about the screen.
  FramePainter painter(traits_);
  GridPicture picture;
  std::string frame;
  frame.reserve(64 * 1024);
  TerminalSize size;
  std::uint32_t shown_generation = 0;
  std::uint32_t shown_edit_cursor = 0;
  std::uint32_t shown_title = 0;
  std::string title;
  for (;;) {
    {
      std::unique_lock lock(wake_mutex_);
      wake_.wait_for(lock, FRAME_INTERVAL, [this] { return woken_; });
      woken_ = false;
    }
    if (stopping_) return;
    if (state_ != TerminalState::Shown) continue;
    if (title_changed(titles_, shown_title, title) && !traits_.linux_console) {
      std::lock_guard tty(tty_mutex_);
      // Asked again under the lock, because the terminal may have been given back since the check
      // above.
      if (state_ == TerminalState::Shown) write_terminal(terminal_title_sequence(title));
    }
    bool redraw = redraw_.exchange(false);
    if (resized_.exchange(false)) {
      size = terminal_size();
      redraw = true;
    }
    if (redraw) painter.invalidate();
    // Read before the cells: if drawing goes on during the copy, the generation differs in the
    // next round and a new picture is taken.
    const std::uint32_t generation = grid_->generation.load(std::memory_order_acquire);
    const std::uint32_t edit_cursor = grid_->edit_cursor.load(std::memory_order_relaxed);
    const int beeps = pending_beeps_.exchange(0);
    if (!redraw && generation == shown_generation && edit_cursor == shown_edit_cursor &&
        beeps == 0) {
      continue;
    }
    take_picture(*grid_, picture);
    frame.clear();
    painter.paint(picture, size, frame);
    if (beeps > 0) frame += '\x07';  // one bell for all rung since the last frame
    shown_generation = generation;
    // Taken from the picture and not from the earlier load, so it names the cursor that was really
    // painted.
    shown_edit_cursor = picture.edit_cursor;
    std::lock_guard tty(tty_mutex_);
    // A frame left out here makes the painter's record wrong, but take_over sets redraw_ before
    // the terminal is shown again.
    if (state_ == TerminalState::Shown) write_terminal(frame);
  }
}

void TerminalDisplay::read_keys() {
  std::vector<PcKey> keys;
  keys.reserve(512);
  std::array<std::uint8_t, 256> bytes{};
  while (!stopping_) {
    keys.clear();
    const bool shown = state_ == TerminalState::Shown;
    int timeout = shown ? -1 : IDLE_POLL_MS;
    if (const auto deadline = decoder_.deadline(); shown && deadline) {
      // Rounded up: with 0.4 ms left a timeout of 0 would wake the loop again and again before the
      // deadline, while 1 ms lands past it.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - KeyClock::now());
      timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    }
    std::array<pollfd, 2> fds{{{workers_wake_.get(), POLLIN, 0}, {tty_.get(), POLLIN, 0}}};
    // While not shown only the wake-up descriptor is watched, so input meant for the shell is not
    // read.
    const int ready = ::poll(fds.data(), shown ? 2 : 1, timeout);
    if (ready < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;
    if (shown && fds[1].revents != 0) {
      const ssize_t got = ::read(tty_.get(), bytes.data(), bytes.size());
      if (got > 0) {
        decoder_.feed(std::span(bytes.data(), static_cast<std::size_t>(got)), KeyClock::now(),
                      keys);
      } else if (got == 0 || errno == EIO) {
        // End of input or EIO in the foreground is treated as a hang-up: the SIGHUP reaches
        // take_signals, which ends the session. This thread returns so that it can be joined.
        if (in_foreground()) {
          ::kill(::getpid(), SIGHUP);  // the terminal has hung up
          return;
        }
        // In the background the terminal cannot be read; wait to be brought back.
        pollfd wake{workers_wake_.get(), POLLIN, 0};
        ::poll(&wake, 1, IDLE_POLL_MS);
      } else if (errno != EINTR && errno != EAGAIN) {
        return;
      }
    } else {
      // Also reached when poll wakes early or the display is suspended; expire checks the time
      // itself.
      decoder_.expire(KeyClock::now(), keys);
    }
    for (const PcKey key : keys) {
      // A full buffer refuses the key, which is lost, and the bell says so.
      if (!type_ahead_.push(key)) beep();
    }
  }
}

void TerminalDisplay::take_signals() {
  const sigset_t set = terminal_signal_set();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  for (;;) {
    std::array<pollfd, 2> fds{{{signal_wake_.get(), POLLIN, 0}, {signals_.get(), POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    signalfd_siginfo info{};
    // The descriptor does not block, so a failed read just leads back to poll.
    if (::read(signals_.get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    const int signal = static_cast<int>(info.ssi_signo);
    if (signal == SIGWINCH) {
      resized_ = true;
      wake_presenter();
    } else if (signal == SIGCONT) {
      std::lock_guard session(session_mutex_);
      resume();
    } else if (signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU) {
      {
        std::lock_guard session(session_mutex_);
        // The terminal is given back before the process stops. SIGSTOP is then sent because it
        // cannot be blocked, whereas a new SIGTSTP would only come back to this loop.
        suspend();
      }
      ::kill(::getpid(), SIGSTOP);
    } else {
      {
        std::lock_guard session(session_mutex_);
        end_session();
      }
      run_exit_steps();  // what the run could not see, said once the terminal is given back
      die_by(signal);
    }
  }
}

bool TerminalDisplay::poll(PcKey& key) { return type_ahead_.poll(key); }

PcKey TerminalDisplay::wait() { return type_ahead_.wait(); }

std::size_t TerminalDisplay::waiting() { return type_ahead_.waiting(); }

void TerminalDisplay::flush() { type_ahead_.flush(); }

void TerminalDisplay::write_start_console(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::lock_guard tty(tty_mutex_);
  // Without a terminal the text goes to standard output.
  write_all(tty_ ? tty_.get() : STDOUT_FILENO, text);
}

void TerminalDisplay::beep() {
  // While shown, the bell is left to the presenter, which merges several into one and sends it
  // with a frame. In the Start state it is written directly, and while suspended it stays silent.
  if (state_ == TerminalState::Shown) {
    pending_beeps_.fetch_add(1);
    wake_presenter();
  } else if (state_ == TerminalState::Start && tty_) {
    std::lock_guard tty(tty_mutex_);
    write_terminal("\x07");
  }
}

}  // namespace kestuvan
