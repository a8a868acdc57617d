#include "platform/terminal/terminal_display.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "console/screen.h"
#include "platform/io/fd_io.h"
#include "platform/io/setting_text.h"
#include "platform/io/setup_error.h"
#include "platform/process/emergency_restore.h"
#include "platform/process/exit_steps.h"
#include "platform/process/standard_error.h"
#include "platform/process/thread_start.h"
#include "platform/terminal/terminal_info.h"

namespace kestuvan {
namespace {

constexpr std::chrono::milliseconds FRAME_INTERVAL{16};
constexpr int IDLE_POLL_MS = 100;  // how often the key reader looks again while it may not read
// How often a write that waits for room looks whether it is to give way.
constexpr int GIVE_WAY_LOOK_MS = 50;
constexpr std::string_view CANCEL = "\x18";  // ends a sequence a cut write may have left open

using Steady = std::chrono::steady_clock;

std::atomic<TerminalDisplay*> active_display{nullptr};
std::once_flag exit_hook_installed;

void restore_at_exit() {
  if (TerminalDisplay* display = active_display.load()) display->restore_start_mode();
}

bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace

struct TerminalDisplay::Modes {
  termios start{};
  termios raw{};
};

TextEncoding locale_encoding() {
  // Only the character set is taken from the environment; numbers keep the C locale.
  if (::setlocale(LC_CTYPE, "") == nullptr) return TextEncoding::Ascii;
  return encoding_of_codeset(::nl_langinfo(CODESET));
}

TerminalDisplay::TerminalDisplay(std::string title, TerminalOptions options)
    : title_(std::move(title)), options_(std::move(options)), modes_(std::make_unique<Modes>()) {
  // No terminal is no error here: enter_graphics_mode answers that this display cannot show.
  // Non-blocking, on a description of our own: no write may wait for a reader for ever.
  tty_ = OwnedFd(::open(options_.device.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!tty_) open_error_ = errno;
  workers_wake_ = OwnedFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!workers_wake_) {
    throw_setup_error("terminal display: cannot create its event descriptor", errno,
                      "raise the limit of open files (ulimit -n)");
  }
  if (!options_.traits) {
    const char* term = std::getenv("TERM");
    const char* colorterm = std::getenv("COLORTERM");
    // terminfo's RGB flag is added once the terminal is open for it.
    traits_ = terminal_traits(term ? term : "", colorterm ? colorterm : "", false);
    traits_.encoding = locale_encoding();
  } else {
    traits_ = *options_.traits;
  }
  decoder_.set_encoding(traits_.encoding);
}

TerminalDisplay::~TerminalDisplay() { restore_start_mode(); }

bool TerminalDisplay::enter_graphics_mode(const ScreenGrid& grid) {
  std::lock_guard session(session_mutex_);
  if (state_ != TerminalState::Start) return true;
  if (!tty_ || ::tcgetattr(tty_.get(), &modes_->start) != 0) {
    explain_no_terminal(tty_ ? errno : open_error_);
    return false;
  }
  if (!terminfo_read_) {
    const TerminfoEntry entry = read_terminfo(tty_.get());
    for (const auto& [bytes, key] : entry.key_sequences) decoder_.add_sequence(bytes, key);
    if (!options_.traits && entry.direct_colour && !traits_.linux_console) {
      traits_.colours = ColourMode::Direct;
    }
    terminfo_read_ = true;
  }
  restore_bytes_ = restore_sequence(traits_);
  grid_ = &grid;
  stopped_ = false;
  taken_ = false;
  active_display.store(this);
  std::call_once(exit_hook_installed, [] { std::atexit(restore_at_exit); });
  state_ = TerminalState::Hidden;
  if (in_foreground() && !take_over()) {
    state_ = TerminalState::Start;
    active_display.store(nullptr);
    return false;
  }
  try {
    start_workers();
  } catch (...) {
    // The terminal is given back before the failure is reported.
    const GiveWay give_way(*this);
    end_session();
    throw;
  }
  return true;
}

void TerminalDisplay::explain_no_terminal(int error) const {
  if (!explain_failures_) return;
  say_on_standard_error_first("kestuvan: no terminal to show the screen on: " +
                              quoted_setting(options_.device) + ": " + std::strerror(error) +
                              "; run the program in a terminal, or give --display none with "
                              "--divisions N for a run nobody watches, or --display window\n");
}

void TerminalDisplay::restore_start_mode() {
  note_end_asked();
  const GiveWay give_way(*this);
  std::lock_guard session(session_mutex_);
  end_session();
}

TerminalDisplay::GiveWay::GiveWay(TerminalDisplay& display) : display_(display) {
  // The first request sets the bound; one made while another waits keeps it.
  if (display_.giving_way_.fetch_add(1) == 0) {
    display_.give_way_deadline_.store(
        (Steady::now() + GIVE_WAY_PATIENCE).time_since_epoch().count());
  }
  display_.wake_presenter();
}

TerminalDisplay::GiveWay::~GiveWay() { display_.giving_way_.fetch_sub(1); }

void TerminalDisplay::end_session() {
  stop_workers();
  give_back();
  state_ = TerminalState::Start;
  TerminalDisplay* self = this;
  active_display.compare_exchange_strong(self, nullptr);
}

bool TerminalDisplay::take_over() {
  std::lock_guard tty(tty_mutex_);
  termios found{};
  if (::tcgetattr(tty_.get(), &found) != 0) return false;
  // Modes other than ours are the ones to give back; ours are still set after a bare SIGSTOP.
  if (!taken_ || !same_modes(found, modes_->raw)) modes_->start = found;
  modes_->raw = modes_->start;
  ::cfmakeraw(&modes_->raw);  // also ISIG off: Ctrl+C, Ctrl+Z and Ctrl+\ arrive as bytes
  modes_->raw.c_cc[VMIN] = 1;
  modes_->raw.c_cc[VTIME] = 0;
  arm_emergency_restore(tty_.get(), modes_->start, restore_bytes_);
  if (::tcsetattr(tty_.get(), TCSADRAIN, &modes_->raw) != 0) {
    disarm_emergency_restore();
    return false;
  }
  // Hidden without giving back, the title is still pushed: only the screen and cursor again.
  if (!write_terminal(taken_ ? resume_sequence(traits_) : enter_sequence(traits_, title_))) {
    ::tcsetattr(tty_.get(), TCSADRAIN, &modes_->start);
    disarm_emergency_restore();
    return false;
  }
  taken_ = true;
  state_ = TerminalState::Shown;
  redraw_ = true;
  resized_ = true;
  return true;
}

void TerminalDisplay::give_back() {
  std::lock_guard tty(tty_mutex_);
  if (state_ == TerminalState::Shown) {
    // Draining would wait for output that will not go out.
    const bool out = write_terminal(restore_bytes_);
    ::tcsetattr(tty_.get(), out ? TCSADRAIN : TCSANOW, &modes_->start);
    state_ = TerminalState::Hidden;
  }
  taken_ = false;
  disarm_emergency_restore();
}

void TerminalDisplay::hide() {
  // Another group has the terminal: it is theirs now, so nothing of it is touched, not even
  // to give it back.
  if (state_ == TerminalState::Shown) state_ = TerminalState::Hidden;
  disarm_emergency_restore();
}

void TerminalDisplay::start_workers() {
  stopping_ = false;
  presenter_ = start_thread("terminal display: presenter thread", OWN_THREAD_STACK,
                            [this] { present_frames(); });
  key_reader_ = start_thread("terminal display: key reader thread", OWN_THREAD_STACK,
                             [this] { read_keys(); });
}

void TerminalDisplay::stop_workers() {
  if (!presenter_.joinable() && !key_reader_.joinable()) return;
  stopping_ = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(workers_wake_.get(), &one, sizeof one);
  wake_presenter();
  if (presenter_.joinable()) presenter_.join();
  if (key_reader_.joinable()) key_reader_.join();
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = ::read(workers_wake_.get(), &count, sizeof count);
}

void TerminalDisplay::give_back_for_end() {
  note_end_asked();
  const GiveWay give_way(*this);
  std::lock_guard session(session_mutex_);
  end_session();
}

void TerminalDisplay::give_back_for_stop() {
  const GiveWay give_way(*this);
  std::lock_guard session(session_mutex_);
  if (state_ == TerminalState::Start) return;
  stopped_ = true;
  give_back();
}

void TerminalDisplay::continued() {
  {
    std::lock_guard session(session_mutex_);
    if (state_ == TerminalState::Start) return;
    stopped_ = false;
    if (!in_foreground()) {
      hide();
    } else {
      // After a bare SIGSTOP the shell may have reset the modes and the screen: take both again.
      take_over();
    }
  }
  wake_presenter();
}

void TerminalDisplay::resized() {
  resized_ = true;
  wake_presenter();
}

void TerminalDisplay::wake_presenter() {
  {
    std::lock_guard lock(wake_mutex_);
    woken_ = true;
  }
  wake_.notify_one();
}

bool TerminalDisplay::write_terminal(std::string_view bytes) {
  if (cut_) {
    cut_ = false;
    if (!write_terminal(CANCEL)) return false;
  }
  const int fd = tty_.get();
  bool gave_way = false;
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
    int timeout = GIVE_WAY_LOOK_MS;
    if (giving_way_.load() > 0) {
      const Steady::time_point deadline{Steady::duration(give_way_deadline_.load())};
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now());
      if (left.count() <= 0) {
        gave_way = true;
        break;
      }
      timeout = std::min<int>(timeout, static_cast<int>(left.count()));
    }
    pollfd room{fd, POLLOUT, 0};
    ::poll(&room, 1, timeout);
  }
  if (bytes.empty()) return true;
  if (gave_way) dropped_bytes_.fetch_add(bytes.size());
  cut_ = true;
  return false;
}

TerminalSize TerminalDisplay::terminal_size() const {
  winsize size{};
  if (::ioctl(tty_.get(), TIOCGWINSZ, &size) != 0) return {};
  return {size.ws_row, size.ws_col};
}

bool TerminalDisplay::in_foreground() const {
  // A terminal that is not this process's controlling terminal has no foreground to wait for.
  const pid_t group = ::tcgetpgrp(tty_.get());
  return group < 0 || group == ::getpgrp();
}

bool TerminalDisplay::follow_foreground() {
  const bool foreground = in_foreground();
  const TerminalState state = state_;
  if ((state == TerminalState::Shown) == foreground) return foreground;
  // Never waits: the session lock may be held by one that is stopping this thread.
  std::unique_lock session(session_mutex_, std::try_to_lock);
  if (!session.owns_lock() || stopped_ || state_ == TerminalState::Start) return false;
  if (foreground) return take_over();
  hide();
  return false;
}

void TerminalDisplay::present_frames() {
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
    if (!follow_foreground()) continue;
    bool redraw = redraw_.exchange(false);
    if (redraw) shown_title = 0;  // a take-over pushed the plain title again
    if (title_changed(titles_, shown_title, title) && !traits_.linux_console) {
      std::lock_guard tty(tty_mutex_);
      if (state_ == TerminalState::Shown) {
        write_terminal(terminal_title_sequence(text_in_encoding(title, traits_.encoding)));
      }
    }
    if (resized_.exchange(false)) {
      size = terminal_size();
      redraw = true;
    }
    if (redraw) painter.invalidate();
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
    shown_edit_cursor = picture.edit_cursor;
    std::lock_guard tty(tty_mutex_);
    // A frame not shown, or cut short, is drawn whole the next time.
    if (state_ != TerminalState::Shown || !write_terminal(frame)) redraw_ = true;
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
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - KeyClock::now());
      timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    }
    std::array<pollfd, 2> fds{{{workers_wake_.get(), POLLIN, 0}, {tty_.get(), POLLIN, 0}}};
    const int ready = ::poll(fds.data(), shown ? 2 : 1, timeout);
    if (ready < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;
    if (shown && fds[1].revents != 0) {
      const ssize_t got = ::read(tty_.get(), bytes.data(), bytes.size());
      if (got > 0) {
        decoder_.feed(std::span(bytes.data(), static_cast<std::size_t>(got)), KeyClock::now(),
                      keys);
      } else if (got == 0 || errno == EIO) {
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
      decoder_.expire(KeyClock::now(), keys);
    }
    for (const PcKey key : keys) {
      if (!type_ahead_.push(key)) beep();
    }
  }
}

bool TerminalDisplay::poll(PcKey& key) { return type_ahead_.poll(key); }

PcKey TerminalDisplay::wait() { return type_ahead_.wait(); }

std::size_t TerminalDisplay::waiting() { return type_ahead_.waiting(); }

void TerminalDisplay::flush() { type_ahead_.flush(); }

bool TerminalDisplay::can_deliver() { return state_ != TerminalState::Start; }

void TerminalDisplay::write_start_console(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // A report on the way out: it too gives way to a terminal that takes nothing.
  const GiveWay give_way(*this);
  std::lock_guard tty(tty_mutex_);
  if (tty_) {
    write_terminal(text);
  } else {
    write_all(STDOUT_FILENO, text);
  }
}

void TerminalDisplay::beep() {
  const TerminalState state = state_;
  if (state == TerminalState::Shown) {
    pending_beeps_.fetch_add(1);
    wake_presenter();
  } else if (state == TerminalState::Start && tty_) {
    std::lock_guard tty(tty_mutex_);
    write_terminal("\x07");
  }
}

void say_dropped_terminal_output(void* context) {
  const std::uint64_t dropped = static_cast<TerminalDisplay*>(context)->dropped_output();
  if (dropped == 0) return;
  say_on_standard_error("kestuvan: the terminal took no output for " +
                        std::to_string(GIVE_WAY_PATIENCE.count()) +
                        " ms when it was to be given back: " + std::to_string(dropped) +
                        " bytes were dropped, so it may still show the program's "
                        "screen; the command reset puts it right\n");
}

}  // namespace kestuvan
