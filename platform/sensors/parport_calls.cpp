/*
 * Carries out each step on the parallel port as one open or ppdev ioctl and reports failures as
 * negative errnos, except for the release, which has no result.
 */
#include "platform/sensors/parport_calls.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace kestuvan {
namespace {

// Wrap the system call directly in this: a call in between could overwrite errno.
int result(int value) { return value < 0 ? -errno : value; }

class LinuxParportCalls final : public ParportCalls {
 public:
  int open_port(const std::string& path) override {
    return result(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  }
  int take_exclusive(int fd) override { return result(::ioctl(fd, PPEXCL)); }
  int claim(int fd) override { return result(::ioctl(fd, PPCLAIM)); }
  void release(int fd) override { ::ioctl(fd, PPRELEASE); }
  int read_status(int fd, std::uint8_t& status) override {
    unsigned char value = 0;
    const int read = result(::ioctl(fd, PPRSTATUS, &value));
    // The status is written even when the ioctl failed, so callers must check the result before
    // they use it.
    status = value;
    return read;
  }
};

}  // namespace

ParportCalls& linux_parport_calls() {
  static LinuxParportCalls calls;
  return calls;
}

}  // namespace kestuvan
