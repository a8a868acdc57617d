#pragma once
// The type-ahead buffer of the window: keys from the presenter thread, taken by the program.

#include <array>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "console/devices.h"

namespace kestuvan {

class KeyRing {
 public:
  static constexpr std::size_t CAPACITY = 4096;

  // False, and the key is dropped, when CAPACITY keys are already waiting.
  bool push(PcKey key);
  bool poll(PcKey& key);
  PcKey wait();
  std::size_t waiting();
  void flush();

 private:
  std::mutex mutex_;
  std::condition_variable key_arrived_;
  std::array<PcKey, CAPACITY> keys_{};
  std::size_t first_ = 0;
  std::size_t count_ = 0;
};

}  // namespace kestuvan
