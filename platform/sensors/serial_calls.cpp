#include "platform/sensors/serial_calls.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace kestuvan {
namespace {

int result(int value) { return value < 0 ? -errno : value; }

class LinuxSerialCalls final : public SerialCalls {
 public:
  // O_NONBLOCK: without CLOCAL the open of a serial port waits for its carrier (DCD).
  int open_port(const std::string& path) override {
    return result(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  }
  int take_exclusive(int fd) override { return result(::ioctl(fd, TIOCEXCL)); }
  int modem_bits(int fd, int& bits) override { return result(::ioctl(fd, TIOCMGET, &bits)); }
  int raise_outputs(int fd, int bits) override { return result(::ioctl(fd, TIOCMBIS, &bits)); }
};

}  // namespace

SerialCalls& linux_serial_calls() {
  static LinuxSerialCalls calls;
  return calls;
}

}  // namespace kestuvan
