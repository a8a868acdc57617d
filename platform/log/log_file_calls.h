#pragma once
// The kernel calls through which the log's rows reach its file; tests put a disk that fills
// behind them.

#include <sys/types.h>

#include <cstddef>

namespace kestuvan {

class LogFileCalls {
 public:
  virtual ~LogFileCalls() = default;
  // As write(2) and ftruncate(2): -1 with errno set on failure.
  virtual ssize_t write(int fd, const void* bytes, std::size_t size) = 0;
  virtual int truncate(int fd, off_t length) = 0;
};

// The calls to the running kernel.
LogFileCalls& linux_log_file_calls();

}  // namespace kestuvan
