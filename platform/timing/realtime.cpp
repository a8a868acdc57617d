#include "platform/timing/realtime.h"

#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/io/setting_text.h"
#include "platform/io/setup_error.h"

namespace kestuvan {
namespace {

constexpr int TICK_PRIORITY = 20;
constexpr int SAMPLING_FIFO_PRIORITY = 10;
constexpr int SAMPLING_NICE = -20;
constexpr const char* GRANT =
    "run as root, or grant it with `sudo setcap cap_sys_nice,cap_ipc_lock+ep kestuvan`, or "
    "give the user `rtprio 20` and `memlock unlimited` in /etc/security/limits.conf";

// The mode as taken up; written before any other thread exists, read after.
struct Plan {
  bool on = false;
  int cpu = 0;
  SamplingPolicy policy = SamplingPolicy::Other;
  cpu_set_t others{};
};
Plan plan;

std::optional<int> parse_int(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) {
    return std::nullopt;
  }
  return value;
}

std::string read_first_line(const char* path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

long rt_runtime_us() {
  const std::string text = read_first_line("/proc/sys/kernel/sched_rt_runtime_us");
  return text.empty() ? 0 : std::strtol(text.c_str(), nullptr, 10);
}

std::string limit_text(int resource) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0) return "unknown";
  if (limit.rlim_cur == RLIM_INFINITY) return "unlimited";
  return std::to_string(limit.rlim_cur);
}

// Raises a soft and hard limit to at least `value` where the process may; else leaves it.
void raise_limit(int resource, rlim_t value) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0) return;
  if (limit.rlim_cur != RLIM_INFINITY && (value == RLIM_INFINITY || limit.rlim_cur < value)) {
    rlimit raised = limit;
    raised.rlim_cur = value;
    if (raised.rlim_max != RLIM_INFINITY && (value == RLIM_INFINITY || raised.rlim_max < value)) {
      raised.rlim_max = value;
    }
    ::setrlimit(resource, &raised);
  }
}

[[noreturn]] void refuse(const std::string& what) {
  throw SetupError(std::string(REALTIME_VARIABLE) +
                   ": the real-time mode is not permitted: " + what + "; " + GRANT);
}

}  // namespace

RealtimeSetting parse_realtime_setting(std::string_view text, std::string_view origin) {
  RealtimeSetting setting;
  if (text.empty() || text == "0") return setting;
  setting.on = true;
  if (text == "1") return setting;
  if (text.starts_with("cpu:")) {
    if (const std::optional<int> cpu = parse_int(text.substr(4))) {
      setting.cpu = *cpu;
      return setting;
    }
  }
  throw SetupError(std::string(origin) + "=" + quoted_setting(text) +
                   " is not a setting; accepted: 0, 1 or cpu:N");
}

std::vector<int> parse_cpu_list(std::string_view text) {
  std::vector<int> cpus;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const std::size_t dash = item.find('-');
    const std::optional<int> first = parse_int(item.substr(0, dash));
    const std::optional<int> last =
        dash == std::string_view::npos ? first : parse_int(item.substr(dash + 1));
    if (!first || !last || *last < *first) return {};
    for (int cpu = *first; cpu <= *last; ++cpu) cpus.push_back(cpu);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return cpus;
}

std::optional<int> choose_sampling_cpu(const std::vector<int>& allowed,
                                       const std::vector<int>& isolated,
                                       std::optional<int> requested) {
  const auto is_allowed = [&](int cpu) {
    for (const int a : allowed) {
      if (a == cpu) return true;
    }
    return false;
  };
  if (requested) {
    if (is_allowed(*requested)) return requested;
    return std::nullopt;
  }
  for (const int cpu : isolated) {
    if (is_allowed(cpu)) return cpu;
  }
  if (allowed.empty()) return std::nullopt;
  return allowed.back();
}

SamplingPolicy chosen_policy(SamplingPolicy asked, long rt_runtime) {
  if (asked != SamplingPolicy::Chosen) return asked;
  return rt_runtime == -1 ? SamplingPolicy::Fifo : SamplingPolicy::Other;
}

void apply_realtime_setting(const RealtimeSetting& setting) {
  if (!setting.on) return;
  cpu_set_t allowed_set;
  CPU_ZERO(&allowed_set);
  if (::sched_getaffinity(0, sizeof allowed_set, &allowed_set) != 0) {
    throw_setup_error("real-time mode: the CPUs of the process", errno, "");
  }
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed_set)) allowed.push_back(cpu);
  }
  const std::optional<int> cpu = choose_sampling_cpu(
      allowed, parse_cpu_list(read_first_line("/sys/devices/system/cpu/isolated")), setting.cpu);
  if (!cpu) {
    throw SetupError(std::string(REALTIME_VARIABLE) + ": CPU " +
                     std::to_string(setting.cpu.value_or(-1)) +
                     " is not one this process may run on; choose one of 0-" +
                     std::to_string(allowed.empty() ? 0 : allowed.back()));
  }
  // Tried on this thread and given back: the tick thread's priority must be permitted.
  const pthread_t self = ::pthread_self();
  sched_param priority{};
  priority.sched_priority = TICK_PRIORITY;
  if (const int error = ::pthread_setschedparam(self, SCHED_FIFO, &priority); error != 0) {
    refuse("no real-time priority (" + std::string(std::strerror(error)) +
           "): CAP_SYS_NICE is missing and RLIMIT_RTPRIO is " + limit_text(RLIMIT_RTPRIO));
  }
  priority.sched_priority = 0;
  ::pthread_setschedparam(self, SCHED_OTHER, &priority);
  if (::mlockall(MCL_CURRENT | MCL_FUTURE) != 0) {
    const int error = errno;
    refuse("memory cannot be locked (" + std::string(std::strerror(error)) +
           "): CAP_IPC_LOCK is missing and RLIMIT_MEMLOCK is " + limit_text(RLIMIT_MEMLOCK) +
           " bytes");
  }
  // What root may give up later (the port I/O sensor does) stays possible through the limits.
  raise_limit(RLIMIT_RTPRIO, TICK_PRIORITY);
  raise_limit(RLIMIT_NICE, 20 - SAMPLING_NICE);
  raise_limit(RLIMIT_MEMLOCK, RLIM_INFINITY);
  plan.on = true;
  plan.cpu = *cpu;
  plan.policy = chosen_policy(setting.policy, rt_runtime_us());
  plan.others = allowed_set;
  if (allowed.size() > 1) CPU_CLR(*cpu, &plan.others);
  // Inherited by every thread started from here on, until the sampling thread is pinned.
  ::sched_setaffinity(0, sizeof plan.others, &plan.others);
}

void realtime_ticks_switched_on(pthread_t tick_thread) {
  if (!plan.on) return;
  sched_param priority{};
  priority.sched_priority = TICK_PRIORITY;
  ::pthread_setschedparam(tick_thread, SCHED_FIFO, &priority);
  ::pthread_setaffinity_np(tick_thread, sizeof plan.others, &plan.others);
  cpu_set_t sampling;
  CPU_ZERO(&sampling);
  CPU_SET(plan.cpu, &sampling);
  ::sched_setaffinity(0, sizeof sampling, &sampling);
  if (plan.policy == SamplingPolicy::Fifo) {
    priority.sched_priority = SAMPLING_FIFO_PRIORITY;
    ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &priority);
  } else {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), SAMPLING_NICE);
  }
}

std::string realtime_description() {
  if (!plan.on) return {};
  std::ostringstream text;
  text << "sampling on CPU " << plan.cpu << " under "
       << (plan.policy == SamplingPolicy::Fifo ? "SCHED_FIFO" : "SCHED_OTHER at nice -20")
       << ", memory locked, tick thread SCHED_FIFO " << TICK_PRIORITY
       << ", kernel.sched_rt_runtime_us=" << rt_runtime_us();
  return text.str();
}

}  // namespace kestuvan
