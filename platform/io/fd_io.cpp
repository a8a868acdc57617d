/*
 * Holds the write loop behind both write_all overloads, and the closing step of OwnedFd.
 */
#include "platform/io/fd_io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/io/owned_fd.h"

namespace kestuvan {

void OwnedFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Waits without a time limit; poll's result is not needed, since the next write reports
        // any error itself.
        pollfd out{fd, POLLOUT, 0};
        ::poll(&out, 1, -1);
        continue;
      }
      return false;
    }
    // Without this, a write that takes nothing would repeat forever.
    if (written == 0) return false;
    // After a short write only the rest is sent: 4 of 10 bytes written leaves 6.
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

bool write_all(int fd, std::string_view bytes) {
  return write_all(fd,
                   std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace kestuvan
