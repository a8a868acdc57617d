/*
 * Forwards the port calls to ioperm and inb on x86, and elsewhere answers that the machine has no
 * ports; all callers share one object without state of its own.
 */
#include "platform/sensors/ioport_calls.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define KESTUVAN_HAVE_IOPORT 1
#endif

#include <cerrno>

namespace kestuvan {
namespace {

class LinuxIoPortCalls final : public IoPortCalls {
 public:
#ifdef KESTUVAN_HAVE_IOPORT
  int grant(std::uint16_t address, bool on) override {
    // ioperm gives only 0 or -1, so the cause is taken from errno.
    return ::ioperm(address, 1, on ? 1 : 0) == 0 ? 0 : -errno;
  }
  std::uint8_t read(std::uint16_t address) override { return ::inb(address); }
#else
  bool machine_has_ports() const override { return false; }
  int grant(std::uint16_t, bool) override { return -ENOSYS; }
  std::uint8_t read(std::uint16_t) override { return 0xFF; }
#endif
};

}  // namespace

IoPortCalls& linux_ioport_calls() {
  static LinuxIoPortCalls calls;
  return calls;
}

}  // namespace kestuvan
