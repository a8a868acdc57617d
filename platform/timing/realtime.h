#pragma once
// The real-time mode, chosen by KESTUVAN_REALTIME=1 or KESTUVAN_REALTIME=cpu:N (default off):
// memory locked, the sampling (main) thread pinned to one CPU with every other thread kept off
// it, and the tick thread given a real-time priority so that its ticks arrive on time.
// The sampling thread stays SCHED_OTHER (at nice -20) unless kernel.sched_rt_runtime_us is -1:
// a SCHED_FIFO busy loop is otherwise throttled for 50 ms of every second (see kestuvan-loss).

#include <pthread.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestuvan {

inline constexpr const char* REALTIME_VARIABLE = "KESTUVAN_REALTIME";

enum class SamplingPolicy : std::uint8_t { Chosen, Fifo, Other };

struct RealtimeSetting {
  bool on = false;
  std::optional<int> cpu;  // the sampling CPU; otherwise an isolated one, else the last
  SamplingPolicy policy = SamplingPolicy::Chosen;  // kestuvan-loss compares the two
};

// "", "0": off; "1": on; "cpu:N": on, on CPU N. SetupError, naming `origin` (where the text
// came from), for anything else.
RealtimeSetting parse_realtime_setting(std::string_view text,
                                       std::string_view origin = REALTIME_VARIABLE);

// CPUs of a kernel list such as "2-3,5" (/sys/devices/system/cpu/isolated); empty when bad.
std::vector<int> parse_cpu_list(std::string_view text);
// The sampling CPU among `allowed`: `requested` when it is allowed, else the first isolated
// one that is allowed, else the last allowed; nullopt when `requested` is not allowed.
std::optional<int> choose_sampling_cpu(const std::vector<int>& allowed,
                                       const std::vector<int>& isolated,
                                       std::optional<int> requested);
// SCHED_FIFO only where the kernel does not throttle real-time busy loops.
SamplingPolicy chosen_policy(SamplingPolicy asked, long rt_runtime_us);

// Checks that the mode is permitted and takes it up: memory locked, every thread started from
// now on kept off the sampling CPU. SetupError naming what is missing and how to grant it.
// Call before the display starts any thread. Does nothing when the setting is off.
void apply_realtime_setting(const RealtimeSetting& setting);

// Called by the tick source each time it is switched on, on the sampling thread, once
// the display's threads exist: gives the tick thread its priority, and pins the caller, the
// sampling thread, to its CPU with its policy. Does nothing when the mode is off.
void realtime_ticks_switched_on(pthread_t tick_thread);

// What the mode took up, for kestuvan-loss; empty when it is off.
std::string realtime_description();

}  // namespace kestuvan
