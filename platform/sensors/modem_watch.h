#pragma once
// A thread that sleeps in TIOCMIWAIT until one of the port's two inputs changes, then makes an
// eventfd readable: the serial source's pass can then sleep in one ppoll, for the tick and for
// a change at once, instead of reading the interrupt's counts every millisecond. At the end a
// signal to that thread alone (SIGURG, with a handler that does nothing) cuts its wait short.
// Where the driver refuses the wait, or the port fails, the thread ends and watching() turns
// false, so that the source reads the counts in steps again.

#include <atomic>

#include "platform/io/owned_fd.h"
#include "platform/process/thread_start.h"
#include "platform/sensors/serial_calls.h"

namespace kestuvan {

class ModemWatch {
 public:
  // Waits on `port_fd` for changes of `lines` (TIOCM_CTS, ...); SetupError when there is no
  // eventfd or the thread cannot start. Blocks SIGURG in the calling thread.
  ModemWatch(SerialCalls& calls, int port_fd, int lines);
  // Wakes the thread and waits for its end.
  ~ModemWatch();
  ModemWatch(const ModemWatch&) = delete;
  ModemWatch& operator=(const ModemWatch&) = delete;

  // Readable after a change, and once when the thread ends; clear() makes it quiet again.
  int change_fd() const { return changed_.get(); }
  void clear();
  bool watching() const { return watching_.load(std::memory_order_acquire); }

 private:
  void watch();
  void signal_change();

  SerialCalls& calls_;
  int port_fd_;
  int lines_;
  OwnedFd changed_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> watching_{true};
  StartedThread thread_;
};

}  // namespace kestuvan
