#pragma once
// A model rotor read by a model sampling loop, on model time in nanoseconds: reads at a steady
// spacing except where the loop is held up, a stamp just before every fourth read, and each
// read's counted change handed to the tally as MonitoredSensor hands it. The truth is kept
// beside it: the changes that fell unseen between two reads, with when each came.

#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "measurement/sample_timing.h"
#include "measurement/sampling_tally.h"

namespace kestuvan {

inline constexpr std::uint64_t MODEL_MS = 1'000'000;
inline constexpr std::uint64_t MODEL_SECOND = 1'000'000'000;

class ModelLoop {
 public:
  // `position`: the changes the rotor has made by time t (its k-th change comes where it
  // passes k - 0.5); the first read at `read_every`.
  ModelLoop(std::function<double(double)> position, std::uint64_t read_every,
            SampleKind kind = SampleKind::Polled)
      : position_(std::move(position)), read_every_(read_every), next_read_(read_every) {
    // As the monitor has it after its first interval: never under 16 reads' time.
    begin_sampling_tally(tally, 0, sample_timing(kind), MODEL_MS, 16 * read_every,
                         {BRIDGED_GAP_SECONDS * 1e9, HARMLESS_GAP_SECONDS * 1e9});
    index_ = index_at(0);
  }

  // Reads up to `end`.
  void reads_until(std::uint64_t end) {
    for (; next_read_ <= end; next_read_ += read_every_) read(next_read_);
  }
  // Reads up to and with the next one that is stamped.
  void reads_until_a_stamp() {
    const std::uint64_t stamps = tally.gaps.reads / READS_PER_STAMP;
    while (tally.gaps.reads / READS_PER_STAMP == stamps) {
      read(next_read_);
      next_read_ += read_every_;
    }
  }
  // The loop is held up: its next read comes `length` later.
  void pause(std::uint64_t length) { next_read_ += length; }
  // A refresh at a check point just after the latest read, or at `at`, before the next read.
  SampledInterval refresh(std::uint64_t at = 0) {
    const std::uint64_t when = at != 0 ? at : last_read_ + 2;
    refreshes_.push_back(when);
    return close_sampling_interval(tally, when, static_cast<std::int64_t>(when), 1e9, 12.0);
  }
  // The rotor turns back: the change of direction is seen at the next read.
  void reverse_at_next_read() { reversal_ = true; }

  std::uint64_t last_read() const { return last_read_; }
  std::uint64_t next_read() const { return next_read_; }
  // Changes that fell unseen between two reads at times from `from` to before `to`, for a
  // rotor at `rate` changes a second from position 0 at time 0.
  std::int64_t lost_between(std::uint64_t from, std::uint64_t to, double rate) const {
    std::int64_t lost = 0;
    for (const auto& [first, last] : lost_) {
      for (std::int64_t k = first; k <= last; ++k) {
        const double t = (static_cast<double>(k) - 0.5) / rate * 1e9;
        if (t >= static_cast<double>(from) && t < static_cast<double>(to)) ++lost;
      }
    }
    return lost;
  }
  std::int64_t lost() const {
    std::int64_t lost = 0;
    for (const auto& [first, last] : lost_) lost += last - first + 1;
    return lost;
  }

  SamplingTally tally;

 private:
  std::int64_t index_at(std::uint64_t t) const {
    return static_cast<std::int64_t>(std::floor(0.5 + position_(static_cast<double>(t))));
  }

  void read(std::uint64_t t) {
    bool stamped = false;
    if (count_read(tally.gaps)) {
      note_read_stamp(tally, t - 5);
      stamped = true;
    }
    last_read_ = t;
    if (reversal_) {
      reversal_ = false;
      note_direction_change(tally, stamped);
      return;
    }
    const std::int64_t index = index_at(t);
    const std::int64_t step = index - index_;
    if (step >= 2) lost_.emplace_back(index_ + 1, index_ + step / 2 * 2);
    index_ = index;
    if (step % 2 != 0) note_pulse(tally, stamped);
  }

  std::function<double(double)> position_;
  std::uint64_t read_every_;
  std::uint64_t next_read_;
  std::uint64_t last_read_ = 0;
  std::int64_t index_ = 0;
  bool reversal_ = false;
  std::vector<std::pair<std::int64_t, std::int64_t>> lost_;
  std::vector<std::uint64_t> refreshes_;
};

// A steady rotor: `rate` changes a second.
inline std::function<double(double)> steady_rotor(double rate) {
  return [rate](double t) { return rate * t * 1e-9; };
}

}  // namespace kestuvan
