/*
 * Wakes a waiting pass through an eventfd, whose counter merges wake-ups until one read clears
 * them all. Both ends are non-blocking, so neither thread can hang on it.
 */
#include "platform/sensors/sigrok_feed.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "platform/io/setup_error.h"

namespace kestuvan {

SampleFeed::SampleFeed() : wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (!wake_) {
    throw_setup_error("sample feed wake-up: eventfd", errno,
                      "too many open files or too little memory");
  }
}

void SampleFeed::wake() noexcept {
  const std::uint64_t one = 1;
  // A full counter is already a wake-up.
  [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
}

void SampleFeed::clear_wake() noexcept {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = ::read(wake_.get(), &count, sizeof count);
}

// A wake-up of the feed, a timeout and an interrupted wait all give false, so the caller has to
// look at the ring again whichever it was.
bool wait_for_feed(const SampleFeed& feed, int other_fd, long timeout_ns) {
  pollfd fds[2] = {{feed.wake_fd(), POLLIN, 0}, {other_fd, POLLIN, 0}};
  const timespec timeout{timeout_ns / 1'000'000'000L, timeout_ns % 1'000'000'000L};
  const int ready = ::ppoll(fds, other_fd < 0 ? 1 : 2, &timeout, nullptr);
  return ready > 0 && other_fd >= 0 && (fds[1].revents & POLLIN) != 0;
}

}  // namespace kestuvan
