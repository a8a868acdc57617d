#pragma once
// A record published by one thread for any number of others under a sequence lock: the writer
// stores a few words and never waits; a reader copies them and tries again while a write was
// under way. Every access is atomic, so ThreadSanitizer sees no race.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kestuvan {

template <typename Record>
class SequenceBoard {
  static_assert(std::is_trivially_copyable_v<Record>);

 public:
  // Writer only.
  void publish(const Record& record) noexcept {
    std::array<std::uint64_t, WORDS> words{};
    std::memcpy(words.data(), &record, sizeof record);
    const std::uint64_t sequence = sequence_.load(std::memory_order_relaxed);
    sequence_.store(sequence + 1, std::memory_order_relaxed);
    // Release on each word keeps the odd count ahead of it (no fence: ThreadSanitizer has none).
    for (std::size_t i = 0; i < WORDS; ++i) words_[i].store(words[i], std::memory_order_release);
    sequence_.store(sequence + 2, std::memory_order_release);
  }

  // Any thread.
  Record read() const noexcept {
    std::array<std::uint64_t, WORDS> words{};
    for (;;) {
      const std::uint64_t before = sequence_.load(std::memory_order_acquire);
      if ((before & 1U) != 0) continue;
      // Acquire on each word keeps the second look at the count behind it.
      for (std::size_t i = 0; i < WORDS; ++i) words[i] = words_[i].load(std::memory_order_acquire);
      if (sequence_.load(std::memory_order_relaxed) == before) break;
    }
    Record record;
    std::memcpy(static_cast<void*>(&record), words.data(), sizeof record);
    return record;
  }

  // Any thread: odd while a write is under way; every publication moves it on.
  std::uint64_t sequence() const noexcept { return sequence_.load(std::memory_order_acquire); }

 private:
  static constexpr std::size_t WORDS = (sizeof(Record) + 7) / 8;
  std::atomic<std::uint64_t> sequence_{0};
  std::array<std::atomic<std::uint64_t>, WORDS> words_{};
};

}  // namespace kestuvan
