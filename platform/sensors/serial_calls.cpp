#include "platform/sensors/serial_calls.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>

#include <cerrno>
#include <filesystem>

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
  int interrupt_counts(int fd, serial_icounter_struct& counts) override {
    return result(::ioctl(fd, TIOCGICOUNT, &counts));
  }
  int wait(int wake_fd, long timeout_ns) override {
    const timespec timeout{timeout_ns / 1'000'000'000L, timeout_ns % 1'000'000'000L};
    if (wake_fd < 0) {
      const int slept = ::clock_nanosleep(CLOCK_MONOTONIC, 0, &timeout, nullptr);
      return slept == 0 ? 0 : -slept;
    }
    pollfd wake{wake_fd, POLLIN, 0};
    return result(::ppoll(&wake, 1, &timeout, nullptr));
  }
  SerialPortKind port_kind(const std::string& path) override {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path device =
        fs::path("/sys/class/tty") / fs::weakly_canonical(path, error).filename() / "device";
    SerialPortKind kind;
    kind.driver = fs::read_symlink(device / "driver", error).filename().string();
    kind.usb = fs::canonical(device, error).string().find("/usb") != std::string::npos;
    return kind;
  }
};

}  // namespace

SerialCalls& linux_serial_calls() {
  static LinuxSerialCalls calls;
  return calls;
}

}  // namespace kestuvan
