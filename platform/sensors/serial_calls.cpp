/*
 * Carries out the serial source's calls on the running kernel, mostly one system call to a method,
 * with failures given as a negative errno. The object holds no state, so one instance serves all
 * callers. A thread blocked in wait_for_change is freed by the signal that wake_change_wait sends
 * it from another thread.
 */
#include "platform/sensors/serial_calls.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>

#include <cerrno>
#include <filesystem>

namespace kestuvan {
namespace {

// The system call has run by the time its value arrives here, so errno is still its own: -1 with
// EACCES (13) becomes -13.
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
  int wait(int wake_fd, int change_fd, long timeout_ns) override {
    // Seconds and the rest apart, as timespec wants them: 1,500,000,000 ns becomes 1 s and
    // 500,000,000 ns.
    const timespec timeout{timeout_ns / 1'000'000'000L, timeout_ns % 1'000'000'000L};
    // ppoll passes over a negative descriptor and leaves its revents 0, which is how -1 stands for
    // none.
    pollfd fds[2] = {{wake_fd, POLLIN, 0}, {change_fd, POLLIN, 0}};
    const int ready = ::ppoll(fds, 2, &timeout, nullptr);
    if (ready < 0) {
      return -errno;
    }
    return ((fds[0].revents & POLLIN) != 0 ? SERIAL_WAKE_READY : 0) |
           ((fds[1].revents & POLLIN) != 0 ? SERIAL_CHANGE_READY : 0);
  }
  int wait_for_change(int fd, int lines) override { return result(::ioctl(fd, TIOCMIWAIT, lines)); }
  // The waiter alone takes SIGURG, through a handler that does nothing (modem_watch.cpp).
  void wake_change_wait(pthread_t waiter) override { ::pthread_kill(waiter, SIGURG); }
  SerialPortKind port_kind(const std::string& path) override {
    namespace fs = std::filesystem;
    // With an error code these calls do not throw: where sysfs has no such link, driver stays
    // empty and usb false.
    std::error_code error;
    // Links are resolved first, so a name under /dev/serial/by-id leads to the kernel's own, such
    // as ttyUSB0, under which sysfs lists the port.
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
