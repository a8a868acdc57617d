/*
 * Forwards the log's write and truncate calls to the kernel through one shared object, created at
 * the first request and kept from then on.
 */
#include "platform/log/log_file_calls.h"

#include <unistd.h>

namespace kestuvan {
namespace {

class LinuxLogFileCalls final : public LogFileCalls {
 public:
  ssize_t write(int fd, const void* bytes, std::size_t size) override {
    return ::write(fd, bytes, size);
  }
  int truncate(int fd, off_t length) override { return ::ftruncate(fd, length); }
};

}  // namespace

LogFileCalls& linux_log_file_calls() {
  static LinuxLogFileCalls calls;
  return calls;
}

}  // namespace kestuvan
