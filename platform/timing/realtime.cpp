/*
 * Takes up a real-time mode in two stages and keeps the result in plan. apply_realtime_setting
 * tests the permissions, picks a CPU from the affinity mask, the isolated list and two looks at
 * /proc/stat, claims it through a lock file, and narrows the calling thread's mask so that later
 * threads inherit it. realtime_ticks_switched_on then moves its caller onto the claimed CPU and
 * raises the tick thread's priority. The order matters: threads meant to stay off the CPU have to
 * be started between the two stages.
 */
#include "platform/timing/realtime.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/io/setting_text.h"
#include "platform/io/setup_error.h"
#include "platform/io/small_file.h"

namespace kestuvan {
namespace {

// Above SAMPLING_FIFO_PRIORITY, so that the tick thread preempts a SCHED_FIFO sampling thread when
// both have to share the only allowed CPU.
constexpr int TICK_PRIORITY = 20;
constexpr int SAMPLING_FIFO_PRIORITY = 10;
constexpr int SAMPLING_NICE = -20;
// Long enough for a busy CPU to show against an idle one at 100 clock ticks a second.
constexpr std::chrono::milliseconds LOAD_LOOK{100};
constexpr const char* ROOT_LOCK_DIRECTORY = "/run/kestuvan";
constexpr const char* GRANT =
    "run as root, or grant it with `sudo setcap cap_sys_nice,cap_ipc_lock+ep kestuvan`, or "
    "give the user `rtprio 20` and `memlock unlimited` in /etc/security/limits.conf";

// The mode as taken up; written before any other thread exists, read after.
struct Plan {
  bool on = false;
  int cpu = 0;
  SamplingPolicy policy = SamplingPolicy::Other;
  // The allowed CPUs without the sampling one, except that a process with a single allowed CPU
  // keeps it here too.
  cpu_set_t others{};
  OwnedFd hold;  // the lock on the sampling CPU, open until the process ends
};
Plan plan;

std::optional<int> parse_int(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Only a whole, non-negative number passes: "3x", "-1", an empty text and a value too large for
  // int all give nullopt.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) {
    return std::nullopt;
  }
  return value;
}

std::string read_first_line(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

std::string read_whole(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::optional<std::uint64_t> parse_count(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

bool contains(const std::vector<int>& cpus, int cpu) {
  return std::find(cpus.begin(), cpus.end(), cpu) != cpus.end();
}

const HeldCpu* held_entry(const std::vector<HeldCpu>& held, int cpu) {
  for (const HeldCpu& entry : held) {
    if (entry.cpu == cpu) return &entry;
  }
  return nullptr;
}

std::string holder_text(long pid) {
  return pid > 0 ? "process " + std::to_string(pid) : "a process whose id it has not written yet";
}

// The lock file's pid, written by its holder after it took the lock.
long read_holder_pid(int fd) {
  // The array is zeroed and one byte is kept back, but the length read decides what is parsed. A
  // file that is empty, because its holder has locked it and not yet written, gives 0, as does any
  // text that is not one plain number.
  char text[32] = {};
  const ssize_t length = ::pread(fd, text, sizeof text - 1, 0);
  if (length <= 0) return 0;
  std::string_view digits(text, static_cast<std::size_t>(length));
  while (!digits.empty() && digits.back() == '\n') digits.remove_suffix(1);
  const std::optional<std::uint64_t> pid = parse_count(digits);
  return pid ? static_cast<long>(*pid) : 0;
}

long rt_runtime_us() {
  const std::string text = read_first_line(std::string("/proc/sys/kernel/sched_rt_runtime_us"));
  // An unreadable file gives 0, which chosen_policy treats as throttled, so the cautious
  // SCHED_OTHER results.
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
  // RLIM_INFINITY is tested by name on both sides, and a limit already high enough is left as it
  // is. With both limits at 0 and a value of 20, both become 20; where the process may not raise
  // the hard limit, setrlimit changes neither.
  if (limit.rlim_cur != RLIM_INFINITY && (value == RLIM_INFINITY || limit.rlim_cur < value)) {
    rlimit raised = limit;
    raised.rlim_cur = value;
    if (raised.rlim_max != RLIM_INFINITY && (value == RLIM_INFINITY || raised.rlim_max < value)) {
      raised.rlim_max = value;
    }
    ::setrlimit(resource, &raised);
  }
}

// The setting as given, e.g. "--realtime=cpu:3" or "KESTUVAN_REALTIME"; a CPU number parsed
// already needs no quotes.
std::string setting_named(const RealtimeSetting& setting) {
  return setting.cpu ? setting.origin + "=cpu:" + std::to_string(*setting.cpu) : setting.origin;
}

[[noreturn]] void refuse(const RealtimeSetting& setting, const std::string& what) {
  throw SetupError(setting_named(setting) + ": the real-time mode is not permitted: " + what +
                   "; " + GRANT);
}

}  // namespace

RealtimeSetting parse_realtime_setting(std::string_view text, std::string_view origin) {
  RealtimeSetting setting;
  setting.origin = origin;
  if (text.empty() || text == "0") return setting;
  setting.on = true;
  if (text == "1") return setting;
  if (text.starts_with("cpu:")) {
    // "cpu:3" gives CPU 3, while "cpu:" and "cpu:x" fall through to the error. Whether the machine
    // has that CPU and the process may use it is settled later, by choose_sampling_cpu.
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
    // One bad item discards the whole list, so a partly understood list is never used. "2-3,5"
    // gives 2, 3, 5; "2,5-3" gives an empty list because the range runs backwards.
    if (!first || !last || *last < *first) return {};
    for (int cpu = *first; cpu <= *last; ++cpu) cpus.push_back(cpu);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return cpus;
}

std::vector<CpuTimes> parse_proc_stat(std::string_view text) {
  std::vector<CpuTimes> cpus;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    // The fourth character has to be a digit, which drops the sum line "cpu " and would drop any
    // other word that starts with cpu.
    if (!line.starts_with("cpu") || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    const std::size_t blank = line.find(' ');
    const std::optional<int> cpu = parse_int(line.substr(3, blank - 3));
    if (!cpu || blank == std::string_view::npos) continue;
    line.remove_prefix(blank);
    // user nice system idle iowait irq softirq steal; guest time is inside user already.
    std::array<std::uint64_t, 8> fields{};
    std::size_t found = 0;
    while (found < fields.size()) {
      while (line.starts_with(' ')) line.remove_prefix(1);
      if (line.empty()) break;
      const std::size_t next = std::min(line.find(' '), line.size());
      const std::optional<std::uint64_t> value = parse_count(line.substr(0, next));
      if (!value) break;
      fields[found++] = *value;
      line.remove_prefix(next);
    }
    // The idle count is the fourth field, so a line without it cannot be used. Later fields that
    // are absent stay 0 and add nothing to the total.
    if (found < 4) continue;
    CpuTimes times;
    times.cpu = *cpu;
    for (const std::uint64_t field : fields) times.total += field;
    // For "cpu3 100 0 50 800 50 0 0 0" the total is 1000 and busy is 1000 - 800 - 50 = 150.
    times.busy = times.total - fields[3] - fields[4];
    cpus.push_back(times);
  }
  return cpus;
}

std::vector<int> read_isolated_cpus(const RealtimeRoots& roots) {
  return parse_cpu_list(read_first_line(roots.sys + "/devices/system/cpu/isolated"));
}

std::vector<CpuTimes> read_cpu_times(const RealtimeRoots& roots) {
  return parse_proc_stat(read_whole(roots.proc + "/stat"));
}

std::vector<CpuLoad> cpu_loads(const std::vector<CpuTimes>& before,
                               const std::vector<CpuTimes>& after) {
  std::vector<CpuLoad> loads;
  for (const CpuTimes& later : after) {
    for (const CpuTimes& earlier : before) {
      if (earlier.cpu != later.cpu) continue;
      // The counters are unsigned, so one that went backwards is taken as no movement instead of
      // wrapping round to a huge difference. A total that grew by 10 with busy up by 3 gives a
      // share of 0.3.
      const double total =
          later.total > earlier.total ? static_cast<double>(later.total - earlier.total) : 0.0;
      const double busy =
          later.busy > earlier.busy ? static_cast<double>(later.busy - earlier.busy) : 0.0;
      loads.push_back(CpuLoad{later.cpu, total > 0.0 ? std::min(1.0, busy / total) : 0.0});
    }
  }
  return loads;
}

CpuChoice choose_sampling_cpu(const CpuChoiceInput& input) {
  // A requested CPU is either accepted or refused, never replaced by another one.
  if (input.requested) {
    const int cpu = *input.requested;
    if (!contains(input.allowed, cpu)) return CpuChoice{CpuReason::NotAllowed, cpu, 0.0, 0};
    if (const HeldCpu* held = held_entry(input.held, cpu)) {
      return CpuChoice{CpuReason::Held, cpu, 0.0, held->pid};
    }
    return CpuChoice{CpuReason::Requested, cpu, 0.0, 0};
  }
  // The first suitable isolated CPU in list order wins, whatever its load. Being isolated is not
  // enough: it must also be in the process's affinity mask, or pinning to it could fail.
  for (const int cpu : input.isolated) {
    if (contains(input.allowed, cpu) && held_entry(input.held, cpu) == nullptr) {
      return CpuChoice{CpuReason::Isolated, cpu, 0.0, 0};
    }
  }
  CpuChoice best{CpuReason::AllHeld, -1, 0.0, 0};
  for (const int cpu : input.allowed) {
    if (held_entry(input.held, cpu) != nullptr) continue;
    double share = 1.0;
    for (const CpuLoad& load : input.loads) {
      if (load.cpu == cpu) share = load.busy_share;
    }
    // With <=, a later CPU replaces an equal one, and since the caller lists CPUs in ascending
    // order the highest wins a tie: shares of 0.1, 0.0 and 0.0 on CPUs 0, 1 and 2 choose CPU 2.
    // The test for a negative CPU accepts the first candidate whatever its share. If every CPU is
    // held, best keeps its initial AllHeld.
    if (best.cpu < 0 || share <= best.busy_share)
      best = CpuChoice{CpuReason::LeastLoaded, cpu, share, 0};
  }
  return best;
}

std::string cpu_choice_text(const CpuChoice& choice, double look_seconds) {
  const std::string cpu = "CPU " + std::to_string(choice.cpu);
  char share[32];
  std::snprintf(share, sizeof share, "%.0f %%", choice.busy_share * 100.0);
  switch (choice.reason) {
    case CpuReason::Requested:
      return "real-time mode: sampling on " + cpu +
             ", as asked (cpu:" + std::to_string(choice.cpu) + ")";
    case CpuReason::Isolated:
      return "real-time mode: sampling on " + cpu + ": isolated, and no other run holds it";
    case CpuReason::LeastLoaded:
      return "real-time mode: sampling on " + cpu + ": no isolated CPU is free, and it was the " +
             "least busy of those no other run holds (" + share + " over " +
             std::to_string(std::lround(look_seconds * 1000.0)) + " ms)";
    case CpuReason::NotAllowed:
      return cpu + " is not one this process may run on";
    case CpuReason::Held:
      return cpu + " is held by another run of kestuvan (" + holder_text(choice.holder_pid) + ")";
    case CpuReason::AllHeld:
      return "every CPU this process may run on is held by another run of kestuvan";
  }
  return {};
}

std::string realtime_lock_directory(bool root, std::string_view runtime_dir) {
  // Runs exclude one another only through the same lock path, so a change to either path separates
  // new runs from those still using the old one.
  if (root || runtime_dir.empty()) return ROOT_LOCK_DIRECTORY;
  return std::string(runtime_dir) + "/kestuvan";
}

namespace {

// A lock directory or file of another kind: a link is named as one, as none is followed.
[[noreturn]] void refuse_kind(const std::string& what, mode_t mode, std::string_view wanted) {
  throw SetupError(what +
                   (S_ISLNK(mode) ? std::string(" is a symbolic link, which is never followed")
                                  : " is " + std::string(file_kind_text(mode)) + ", not " +
                                        std::string(wanted)) +
                   "; remove it");
}

}  // namespace

// Claims a CPU by locking its file without waiting. The result has an open file when the claim
// succeeded, and no file but the holder's pid when another run has it; anything else that goes
// wrong throws. The lstat and fstatat looks only serve the wording of errors: what counts is
// checked again on the opened descriptors, which cannot be exchanged for something else between
// check and use.
CpuHold hold_cpu(const std::string& directory, int cpu, mode_t directory_mode) {
  const std::string what = "real-time mode: the lock directory " + quoted_setting(directory);
  if (::mkdir(directory.c_str(), directory_mode) != 0 && errno != EEXIST) {
    throw_setup_error(what, errno,
                      "set XDG_RUNTIME_DIR, or give the service RuntimeDirectory=kestuvan");
  }
  // Looked at first, so that a link or a file in its place is named as what it is.
  struct stat status {};
  if (::lstat(directory.c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) {
    refuse_kind(what, status.st_mode, "a directory");
  }
  // Not followed if planted as a link; refused if someone else could replace its files.
  const OwnedFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) throw_setup_error(what, errno, "");
  // A directory owned by root is accepted as well as the user's own, since a run that is not root
  // can end up in /run/kestuvan.
  if (::fstat(dir.get(), &status) != 0 || (status.st_uid != ::geteuid() && status.st_uid != 0) ||
      (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    throw SetupError(what + " belongs to another user or others may write it; remove it");
  }
  const std::string name = "cpu" + std::to_string(cpu) + ".lock";
  const std::string file =
      "real-time mode: the lock file " + quoted_setting(directory + "/" + name);
  if (::fstatat(dir.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISREG(status.st_mode)) {
    refuse_kind(file, status.st_mode, "a regular file");
  }
  // Opened relative to the directory just checked, so a path renamed meanwhile has no effect.
  // There is no O_TRUNC, because until the lock is taken the file may hold another run's pid.
  // O_CLOEXEC keeps a program started by exec from inheriting the descriptor and with it the lock.
  OwnedFd fd(::openat(dir.get(), name.c_str(),
                      O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644));
  if (!fd) throw_setup_error(file, errno, "");
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    throw SetupError(file + " is not a regular file; remove it");
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because the read of the holder's pid may overwrite errno.
    const int error = errno;
    const long pid = read_holder_pid(fd.get());
    if (error == EWOULDBLOCK) return CpuHold{OwnedFd(), pid};
    throw_setup_error(file, error, "");
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Emptied only once the lock is held. Without this, writing "99" over "12345" would leave "99",
  // a line break and "45", which read_holder_pid turns into 0.
  if (::ftruncate(fd.get(), 0) != 0 ||
      ::pwrite(fd.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    throw_setup_error(file, errno, "");
  }
  return CpuHold{std::move(fd), 0};
}

SamplingPolicy chosen_policy(SamplingPolicy asked, long rt_runtime) {
  if (asked != SamplingPolicy::Chosen) return asked;
  // The kernel's value -1 means that real-time threads are not throttled; any other value, 0 for
  // an unreadable one included, gives Other.
  return rt_runtime == -1 ? SamplingPolicy::Fifo : SamplingPolicy::Other;
}

// Goes from the checks that change least to the steps that last: permissions first, then the
// choice and its lock, and the affinity mask at the end. plan.on is set only after the CPU is held
// and the memory locked, so the other functions can take it as proof of both.
std::string apply_realtime_setting(const RealtimeSetting& setting, const RealtimeRoots& roots) {
  if (!setting.on) return {};
  cpu_set_t allowed_set;
  CPU_ZERO(&allowed_set);
  if (::sched_getaffinity(0, sizeof allowed_set, &allowed_set) != 0) {
    throw_setup_error(setting_named(setting) + ": the CPUs of the process", errno, "");
  }
  // Tried on this thread and given back: the tick thread's priority must be permitted.
  const pthread_t self = ::pthread_self();
  sched_param priority{};
  priority.sched_priority = TICK_PRIORITY;
  if (const int error = ::pthread_setschedparam(self, SCHED_FIFO, &priority); error != 0) {
    refuse(setting, "no real-time priority (" + std::string(std::strerror(error)) +
                        "): CAP_SYS_NICE is missing and RLIMIT_RTPRIO is " +
                        limit_text(RLIMIT_RTPRIO));
  }
  // SCHED_OTHER accepts only priority 0. The thread must not stay SCHED_FIFO, or threads created
  // from it could inherit that policy.
  priority.sched_priority = 0;
  ::pthread_setschedparam(self, SCHED_OTHER, &priority);
  // MCL_FUTURE extends the lock to mappings made later, the stacks of threads not yet started
  // among them.
  if (::mlockall(MCL_CURRENT | MCL_FUTURE) != 0) {
    const int error = errno;
    refuse(setting, "memory cannot be locked (" + std::string(std::strerror(error)) +
                        "): CAP_IPC_LOCK is missing and RLIMIT_MEMLOCK is " +
                        limit_text(RLIMIT_MEMLOCK) + " bytes");
  }
  CpuChoiceInput input;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed_set)) input.allowed.push_back(cpu);
  }
  input.requested = setting.cpu;
  input.isolated = read_isolated_cpus(roots);
  double look_seconds = 0.0;
  // A requested CPU is taken without regard to load, so the wait between the two looks is spent
  // only when there is a choice to make.
  if (!setting.cpu) {
    const std::vector<CpuTimes> before = read_cpu_times(roots);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(LOAD_LOOK);
    input.loads = cpu_loads(before, read_cpu_times(roots));
    look_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const bool root = ::geteuid() == 0;
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  const std::string directory =
      realtime_lock_directory(root, runtime_dir == nullptr ? "" : runtime_dir);
  const mode_t directory_mode = directory == ROOT_LOCK_DIRECTORY ? 0755 : 0700;
  // The lock decides: another run that started at the same moment takes the next choice.
  CpuChoice choice;
  CpuHold hold;
  // Each failed claim adds a CPU to input.held, so the next round cannot pick it again and the
  // loop ends after at most one try per allowed CPU. For a requested CPU the second round reports
  // Held, with the pid that the failed claim read.
  for (;;) {
    choice = choose_sampling_cpu(input);
    if (choice.reason == CpuReason::NotAllowed) {
      throw SetupError(setting_named(setting) + ": " + cpu_choice_text(choice, 0.0) +
                       "; choose one of 0-" +
                       std::to_string(input.allowed.empty() ? 0 : input.allowed.back()));
    }
    if (choice.reason == CpuReason::Held || choice.reason == CpuReason::AllHeld) {
      throw SetupError(setting_named(setting) + ": " + cpu_choice_text(choice, 0.0));
    }
    hold = hold_cpu(directory, choice.cpu, directory_mode);
    if (hold.file) break;
    input.held.push_back(HeldCpu{choice.cpu, hold.holder_pid});
  }
  // Moved into the static plan because closing the file would release the lock; a local would give
  // the CPU up on return.
  plan.hold = std::move(hold.file);
  // What root may give up later (the port I/O sensor does) stays possible through the limits.
  raise_limit(RLIMIT_RTPRIO, TICK_PRIORITY);
  // RLIMIT_NICE counts as 20 minus the nice value, so nice -20 needs a limit of 40.
  raise_limit(RLIMIT_NICE, 20 - SAMPLING_NICE);
  raise_limit(RLIMIT_MEMLOCK, RLIM_INFINITY);
  plan.on = true;
  plan.cpu = choice.cpu;
  plan.policy = chosen_policy(setting.policy, rt_runtime_us());
  plan.others = allowed_set;
  // With one allowed CPU, removing it would leave an empty mask, which the kernel rejects.
  if (input.allowed.size() > 1) CPU_CLR(choice.cpu, &plan.others);
  // Inherited by every thread started from here on, until the sampling thread is pinned.
  ::sched_setaffinity(0, sizeof plan.others, &plan.others);
  return cpu_choice_text(choice, look_seconds);
}

// Repeated calls set the same values again, so switching the ticks off and on is harmless here.
// The caller's own thread is the one pinned, so calling it from another thread would pin the wrong
// one.
void realtime_ticks_switched_on(pthread_t tick_thread) {
  if (!plan.on) return;
  sched_param priority{};
  priority.sched_priority = TICK_PRIORITY;
  ::pthread_setschedparam(tick_thread, SCHED_FIFO, &priority);
  ::pthread_setaffinity_np(tick_thread, sizeof plan.others, &plan.others);
  cpu_set_t sampling;
  CPU_ZERO(&sampling);
  // From here on, a thread started by the caller would inherit this single-CPU mask and compete
  // with the sampling.
  CPU_SET(plan.cpu, &sampling);
  ::sched_setaffinity(0, sizeof sampling, &sampling);
  if (plan.policy == SamplingPolicy::Fifo) {
    // Linux keeps the nice value per thread, so in the other branch passing the thread id raises
    // the sampling thread alone.
    priority.sched_priority = SAMPLING_FIFO_PRIORITY;
    ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &priority);
  } else {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), SAMPLING_NICE);
  }
}

// plan.on stands for the memory lock because a failed mlockall throws before it is set.
bool realtime_memory_locked() { return plan.on; }

std::string realtime_description() {
  if (!plan.on) return {};
  std::ostringstream text;
  // The throttling value is read afresh here, so it can differ from the one the policy was chosen
  // by if it was changed since.
  text << "sampling on CPU " << plan.cpu << " under "
       << (plan.policy == SamplingPolicy::Fifo ? "SCHED_FIFO" : "SCHED_OTHER at nice -20")
       << ", memory locked, tick thread SCHED_FIFO " << TICK_PRIORITY
       << ", kernel.sched_rt_runtime_us=" << rt_runtime_us();
  return text.str();
}

}  // namespace kestuvan
