// kestuvan-sensor-cpu: what the waiting sensor sources cost and whether they keep every change
// and the refresh's beat. A producer thread makes pulse-line edges at a given rate behind the
// system-call seam (a pipe of GPIO edge events, or a UART's counts of 100 µs pulses that a wait
// for a change sees); the sampling thread reads the source with the real tick source and its
// gate, and a refresh every refresh period. Printed: the CPU of the program's threads (every
// thread of the process but the producer: the sampling thread, the tick thread, the source's
// own), the sampling thread's share, changes made and counted, the known losses, and the
// largest deviation of an interval from the period.
//   kestuvan-sensor-cpu [--seconds=T] events|poll|serial [RATE...]
// events RATE: GPIO edges a second; poll: a source read as fast as the loop goes (the old
// events mode and every polled source); serial RATE: pulses a second, each two changes.

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_chip.h"
#include "console/periodic_event.h"
#include "measurement/refresh_period.h"
#include "platform/sensors/gpio_sensor.h"
#include "platform/sensors/gpio_setting.h"
#include "platform/sensors/sensor_setup.h"
#include "platform/sensors/serial_sensor.h"
#include "platform/timing/real_tick_source.h"

namespace kestuvan {
namespace {

std::int64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// The CPU clock of one thread of this process, as pthread_getcpuclockid makes it from the
// thread's id (the kernel's MAKE_THREAD_CPUCLOCK: per thread, scheduler time).
clockid_t thread_cpu_clock(pid_t tid) {
  return static_cast<clockid_t>((~static_cast<std::uint32_t>(tid) << 3) | 6U);
}

// The CPU seconds of every thread of the process now, by thread id.
std::map<pid_t, double> threads_cpu_seconds() {
  std::map<pid_t, double> seconds;
  DIR* const tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return seconds;
  while (const dirent* entry = ::readdir(tasks)) {
    const pid_t tid = static_cast<pid_t>(std::atol(entry->d_name));
    timespec used{};
    if (tid > 0 && ::clock_gettime(thread_cpu_clock(tid), &used) == 0) {
      seconds[tid] = static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
    }
  }
  ::closedir(tasks);
  return seconds;
}

void sleep_until(std::int64_t deadline_ns) {
  const timespec when{deadline_ns / 1'000'000'000LL, deadline_ns % 1'000'000'000LL};
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
  }
}

// A chip whose queue of edge events is a pipe: real reads, a real ppoll.
class PipeChip final : public BenchChip {
 public:
  PipeChip() {
    if (::pipe2(pipe_, O_CLOEXEC) != 0) std::abort();
    ::fcntl(pipe_[0], F_SETFL, O_NONBLOCK);
  }
  ~PipeChip() override {
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  int request_lines(int, gpio_v2_line_request& request) override {
    request.fd = ::fcntl(pipe_[0], F_DUPFD_CLOEXEC, 0);
    return 0;
  }
  int get_values(int, gpio_v2_line_values& values) override {
    values.bits = 0;
    return 0;
  }
  long read_events(int fd, gpio_v2_line_event* events, std::size_t capacity) override {
    const ssize_t bytes = ::read(fd, events, capacity * sizeof(gpio_v2_line_event));
    if (bytes < 0) return -errno;
    return static_cast<long>(static_cast<std::size_t>(bytes) / sizeof(gpio_v2_line_event));
  }
  int wait_for_events(int fd, int wake_fd, long timeout_ns) override {
    return linux_gpio_calls().wait_for_events(fd, wake_fd, timeout_ns);
  }
  int wait_for_wake(int wake_fd, long timeout_ns) override {
    return linux_gpio_calls().wait_for_wake(wake_fd, timeout_ns);
  }
  // The producer's side: one edge of the pulse line (offset 5), now.
  void edge() {
    ++seqno_;
    gpio_v2_line_event event{};
    event.timestamp_ns = static_cast<std::uint64_t>(monotonic_ns());
    event.id = seqno_ % 2 == 1 ? GPIO_V2_LINE_EVENT_RISING_EDGE : GPIO_V2_LINE_EVENT_FALLING_EDGE;
    event.offset = 5;
    event.seqno = seqno_;
    event.line_seqno = seqno_;
    [[maybe_unused]] const ssize_t written = ::write(pipe_[1], &event, sizeof event);
  }

 private:
  int pipe_[2] = {-1, -1};
  std::uint32_t seqno_ = 0;
};

// A UART's modem lines, changed by the producer's thread.
class CountingUart final : public SerialCalls {
 public:
  int open_port(const std::string&) override { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }
  int take_exclusive(int) override { return 0; }
  int modem_bits(int, int& bits) override {
    bits = bits_.load(std::memory_order_acquire);
    return 0;
  }
  int raise_outputs(int, int) override { return 0; }
  int interrupt_counts(int, serial_icounter_struct& counts) override {
    counts = serial_icounter_struct{};
    counts.dsr = count_.load(std::memory_order_acquire);
    return 0;
  }
  int wait(int wake_fd, int change_fd, long timeout_ns) override {
    return linux_serial_calls().wait(wake_fd, change_fd, timeout_ns);
  }
  // As TIOCMIWAIT: one system call that sleeps until the next change or the wake-up (a futex;
  // std::atomic::wait would spin and yield first, which the kernel's wait does not).
  int wait_for_change(int, int) override {
    const std::uint32_t before = moves_.load(std::memory_order_acquire);
    const std::uint32_t wakes = wakes_.load(std::memory_order_acquire);
    while (moves_.load(std::memory_order_acquire) == before) {
      ::syscall(SYS_futex, &moves_, FUTEX_WAIT_PRIVATE, before, nullptr, nullptr, 0);
    }
    return wakes_.load(std::memory_order_acquire) != wakes ? -EINTR : 0;
  }
  void wake_change_wait(pthread_t) override {
    wakes_.fetch_add(1, std::memory_order_release);
    move();
  }
  SerialPortKind port_kind(const std::string&) override { return {"serial8250", false}; }
  // The interrupt counts the change as it happens, and wakes a wait for it.
  void change() {
    bits_.fetch_xor(TIOCM_DSR, std::memory_order_acq_rel);
    count_.fetch_add(1, std::memory_order_acq_rel);
    move();
  }

 private:
  void move() {
    moves_.fetch_add(1, std::memory_order_release);
    ::syscall(SYS_futex, &moves_, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
  }

  std::atomic<int> bits_{0};
  std::atomic<int> count_{0};
  std::atomic<std::uint32_t> moves_{0};  // each change and each wake-up
  std::atomic<std::uint32_t> wakes_{0};
  static_assert(sizeof moves_ == sizeof(std::uint32_t));
};

class SpinningSource final : public SensorPort {
 public:
  std::uint8_t read_status_port() override { return 7; }
};

struct Refreshes {
  std::int64_t last_ns = 0;
  int seen = 0;
  double largest_deviation = 0.0;
};

void on_refresh(void* context) {
  auto& refreshes = *static_cast<Refreshes*>(context);
  const std::int64_t now = monotonic_ns();
  // The first interval begins at the arming, not at a tick.
  if (refreshes.seen++ > 0) {
    const double length = static_cast<double>(now - refreshes.last_ns) * 1e-9;
    refreshes.largest_deviation =
        std::max(refreshes.largest_deviation, std::fabs(length - REFRESH_PERIOD_SECONDS));
  }
  refreshes.last_ns = now;
}

struct Result {
  double cpu_share = 0.0;  // of the program's threads together
  double sampling_share = 0.0;
  int other_threads = 0;
  std::uint64_t made = 0;
  std::uint64_t counted = 0;
  std::uint64_t losses = 0;
  double largest_deviation = 0.0;
  std::uint64_t reads = 0;
};

// The loop's own shape: a read, a check point; a change is a pulse-line flip.
template <typename Produce>
Result run(SensorPort& sensor, double seconds, double rate, Produce produce) {
  RealTickSource ticks(sensor_tick_gate(sensor));
  PeriodicEvent event;
  event.tick_source = &ticks;
  Refreshes refreshes;
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> made{0};
  std::atomic<pid_t> producer_tid{0};
  std::thread producer([&] {
    producer_tid.store(::gettid());
    if (rate <= 0) return;
    const std::int64_t start = monotonic_ns();
    for (std::uint64_t k = 1; !stop.load(std::memory_order_relaxed); ++k) {
      sleep_until(start + static_cast<std::int64_t>(static_cast<double>(k) * 1e9 / rate));
      made.fetch_add(produce(), std::memory_order_relaxed);
    }
  });
  arm_periodic_event(event, REFRESH_INTERVAL_SECONDS, on_refresh, &refreshes);
  while (producer_tid.load() == 0) std::this_thread::yield();
  const std::int64_t end = monotonic_ns() + static_cast<std::int64_t>(seconds * 1e9);
  const std::map<pid_t, double> cpu_start = threads_cpu_seconds();
  const std::int64_t wall_start = monotonic_ns();
  Result result;
  std::uint8_t previous = 7;
  while (monotonic_ns() < end) {
    const std::uint8_t status = sensor.read_status_port();
    ++result.reads;
    if (((status ^ previous) & 16) != 0) ++result.counted;
    previous = status;
    check_periodic_event(event);
  }
  const std::map<pid_t, double> cpu_end = threads_cpu_seconds();
  const double wall = static_cast<double>(monotonic_ns() - wall_start) * 1e-9;
  for (const auto& [tid, used] : cpu_end) {
    if (tid == producer_tid.load()) continue;
    const auto before = cpu_start.find(tid);
    const double share = (used - (before != cpu_start.end() ? before->second : 0.0)) / wall;
    result.cpu_share += share;
    if (tid == ::gettid()) {
      result.sampling_share = share;
    } else {
      ++result.other_threads;
    }
  }
  stop.store(true);
  producer.join();
  // What the producer made before the stop and the source still holds.
  for (int i = 0; i < 100000; ++i) {
    const std::uint8_t status = sensor.read_status_port();
    if (((status ^ previous) & 16) != 0) ++result.counted;
    previous = status;
    if (result.counted >= made.load()) break;
  }
  disarm_periodic_event(event);
  shutdown_periodic_event(event);
  result.made = made.load();
  result.losses = sensor.known_losses();
  result.largest_deviation = refreshes.largest_deviation;
  return result;
}

void print(const char* mode, double rate, const Result& r) {
  std::printf(
      "%-7s %9.0f/s  cpu %6.2f %% (sampling %6.2f %%, %d others %5.2f %%)  made %9llu  "
      "counted %9llu  known losses %llu  reads %10llu  largest interval deviation %.3f ms\n",
      mode, rate, r.cpu_share * 100.0, r.sampling_share * 100.0, r.other_threads,
      (r.cpu_share - r.sampling_share) * 100.0, static_cast<unsigned long long>(r.made),
      static_cast<unsigned long long>(r.counted), static_cast<unsigned long long>(r.losses),
      static_cast<unsigned long long>(r.reads), r.largest_deviation * 1e3);
}

int main_of(int argc, char** argv) {
  double seconds = 10.0;
  std::string mode;
  std::vector<double> rates;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--seconds=")) {
      seconds = std::atof(argv[i] + 10);
    } else if (mode.empty()) {
      mode = arg;
    } else {
      rates.push_back(std::atof(argv[i]));
    }
  }
  if (rates.empty()) rates.push_back(0);
  for (const double rate : rates) {
    if (mode == "events") {
      PipeChip chip;
      GpioSensor sensor(parse_gpio_setting("gpiochip0:2,5,mode=events"), chip);
      print("events", rate, run(sensor, seconds, rate, [&] {
              chip.edge();
              return 1;
            }));
    } else if (mode == "serial") {
      CountingUart uart;
      SerialSensor sensor(parse_serial_setting("/dev/ttyS0:cts,dsr"), uart);
      print("serial", rate, run(sensor, seconds, rate, [&] {
              uart.change();
              sleep_until(monotonic_ns() + 100'000);  // 100 µs wide
              uart.change();
              return 2;
            }));
    } else if (mode == "poll") {
      SpinningSource sensor;
      print("poll", rate, run(sensor, seconds, 0, [] { return 0; }));
    } else {
      std::fprintf(stderr,
                   "usage: kestuvan-sensor-cpu [--seconds=T] events|poll|serial [RATE...]\n");
      return 2;
    }
  }
  return 0;
}

}  // namespace
}  // namespace kestuvan

int main(int argc, char** argv) { return kestuvan::main_of(argc, argv); }
