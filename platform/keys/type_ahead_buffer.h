#pragma once
// The type-ahead buffer of the terminal and the window: keys from the thread that reads them,
// taken by the program thread.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "console/devices.h"
#include "console/single_producer_ring.h"

namespace kestuvan {

// One producer and one consumer; taking and counting keys never waits on the producer.
class TypeAheadBuffer {
 public:
  static constexpr std::size_t CAPACITY = 4096;

  // Producer. False, and the key is dropped, when CAPACITY keys are already waiting.
  bool push(PcKey key);

  // Producer: no key will come any more (the input has ended); a waiting consumer is woken.
  void end_keys();

  // Consumer.
  bool poll(PcKey& key);
  PcKey wait();
  // The next key, waiting for one; false once the keys have ended and none is waiting.
  bool wait_for(PcKey& key);
  std::size_t waiting() const;
  void flush();

 private:
  SingleProducerRing<PcKey, CAPACITY> keys_;
  std::mutex mutex_;  // only for the consumer's sleep in wait()
  std::condition_variable key_arrived_;
  std::atomic<bool> ended_{false};
};

}  // namespace kestuvan
