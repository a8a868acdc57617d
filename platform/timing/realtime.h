#pragma once
// The real-time mode, chosen by KESTUVAN_REALTIME=1 or KESTUVAN_REALTIME=cpu:N (default off):
// memory locked, the sampling (main) thread pinned to one CPU with every other thread kept off
// it, and the tick thread given a real-time priority so that its ticks arrive on time.
// The sampling thread stays SCHED_OTHER (at nice -20) unless kernel.sched_rt_runtime_us is -1:
// a SCHED_FIFO busy loop is otherwise throttled for 50 ms of every second (see kestuvan-loss).

#include <pthread.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io/owned_fd.h"

namespace kestuvan {

inline constexpr const char* REALTIME_VARIABLE = "KESTUVAN_REALTIME";

enum class SamplingPolicy : std::uint8_t { Chosen, Fifo, Other };

struct RealtimeSetting {
  bool on = false;
  std::optional<int> cpu;  // the sampling CPU; otherwise chosen (choose_sampling_cpu)
  SamplingPolicy policy = SamplingPolicy::Chosen;  // kestuvan-loss compares the two
  std::string origin = REALTIME_VARIABLE;          // where it came from: the option or the variable
};

// "", "0": off; "1": on; "cpu:N": on, on CPU N. SetupError, naming `origin` (where the text
// came from), for anything else.
RealtimeSetting parse_realtime_setting(std::string_view text,
                                       std::string_view origin = REALTIME_VARIABLE);

// CPUs of a kernel list such as "2-3,5" (/sys/devices/system/cpu/isolated); empty when bad.
std::vector<int> parse_cpu_list(std::string_view text);

// Where the mode looks at the machine, injectable so that tests give a fake /sys and /proc.
struct RealtimeRoots {
  std::string sys = "/sys";
  std::string proc = "/proc";
};

// One CPU's line of /proc/stat, in clock ticks.
struct CpuTimes {
  int cpu = 0;
  std::uint64_t busy = 0;   // all but idle and iowait
  std::uint64_t total = 0;  // user to steal
};
// The "cpuN" lines of /proc/stat's text; the sum line "cpu" and malformed lines left out.
std::vector<CpuTimes> parse_proc_stat(std::string_view text);

// One CPU's busy share between two looks at /proc/stat.
struct CpuLoad {
  int cpu = 0;
  double busy_share = 0.0;  // 0 idle to 1 busy
};
// The kernel's isolated CPUs and the CPU lines of /proc/stat, under `roots`.
std::vector<int> read_isolated_cpus(const RealtimeRoots& roots);
std::vector<CpuTimes> read_cpu_times(const RealtimeRoots& roots);

// CPUs in both looks; a CPU whose counters did not move counts as idle.
std::vector<CpuLoad> cpu_loads(const std::vector<CpuTimes>& before,
                               const std::vector<CpuTimes>& after);

// A CPU that another run of the program holds, and its process id (0 when it could not be read).
struct HeldCpu {
  int cpu = 0;
  long pid = 0;
};

// What the choice is made from.
struct CpuChoiceInput {
  std::vector<int> allowed;   // the CPUs the process may run on
  std::vector<int> isolated;  // the kernel's isolated CPUs
  std::vector<CpuLoad> loads;
  std::vector<HeldCpu> held;  // found held so far
  std::optional<int> requested;
};

enum class CpuReason : std::uint8_t {
  Requested,    // cpu:N: the operator's choice stands
  Isolated,     // an isolated CPU no other run holds
  LeastLoaded,  // the least busy of the CPUs no other run holds
  NotAllowed,   // refused: cpu:N is not one the process may run on
  Held,         // refused: cpu:N is held by another run
  AllHeld,      // refused: every CPU the process may run on is held
};

struct CpuChoice {
  CpuReason reason = CpuReason::AllHeld;
  int cpu = -1;             // the chosen or refused CPU
  double busy_share = 0.0;  // LeastLoaded: its load
  long holder_pid = 0;      // Held: the other run
};

// In this order: cpu:N when asked for, else an isolated CPU that is allowed and not held, else
// the allowed CPU not held with the least load (on a tie the highest, away from CPU 0 which
// takes most interrupts; a CPU absent from `loads` counts as busy).
CpuChoice choose_sampling_cpu(const CpuChoiceInput& input);
// The one line said at start, e.g. "sampling on CPU 3: isolated, and no other run holds it".
std::string cpu_choice_text(const CpuChoice& choice, double look_seconds);

// The directory of the per-CPU lock files: /run/kestuvan for root, else under
// $XDG_RUNTIME_DIR (`runtime_dir`, empty when unset), else /run/kestuvan too.
std::string realtime_lock_directory(bool root, std::string_view runtime_dir);

// A run's hold on one CPU: an advisory flock on DIRECTORY/cpuN.lock, which holds the holder's
// pid. The kernel releases it at any end of the process, a crash included.
struct CpuHold {
  OwnedFd file;         // the locked file, open for the life of the hold; none when held
  long holder_pid = 0;  // when another process holds it (0 when its pid could not be read)
};
// Creates the directory where missing (mode 0755 for /run/kestuvan, 0700 elsewhere), refuses
// one that is a symlink or writable by others, and opens the file without following a link.
// SetupError when the directory or the file cannot be used, naming each as what it is (the
// lock directory, the lock file) and what stands in its place (a link, a FIFO, a file).
CpuHold hold_cpu(const std::string& directory, int cpu, mode_t directory_mode);

// SCHED_FIFO only where the kernel does not throttle real-time busy loops.
SamplingPolicy chosen_policy(SamplingPolicy asked, long rt_runtime_us);

// Checks that the mode is permitted and takes it up: the sampling CPU chosen and held, memory
// locked, every thread started from now on kept off the sampling CPU. SetupError naming what
// is missing and how to grant it, or the run that holds the CPU asked for, each naming the
// setting as it was given (`--realtime=cpu:3`, KESTUVAN_REALTIME). Call before the
// display starts any thread. Returns the line that says which CPU and why; empty when off.
std::string apply_realtime_setting(const RealtimeSetting& setting, const RealtimeRoots& roots = {});

// Called by the tick source each time it is switched on, on the sampling thread, once
// the display's threads exist: gives the tick thread its priority, and pins the caller, the
// sampling thread, to its CPU with its policy. Does nothing when the mode is off.
void realtime_ticks_switched_on(pthread_t tick_thread);

// Whether the mode has locked the memory, current and future: without CAP_IPC_LOCK (root given
// up) every mapping to come, a thread's stack too, then needs an unlimited RLIMIT_MEMLOCK.
bool realtime_memory_locked();

// What the mode took up, for kestuvan-loss; empty when it is off.
std::string realtime_description();

}  // namespace kestuvan
