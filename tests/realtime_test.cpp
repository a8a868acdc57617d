/*
 * Checks the real-time mode from its parts up to the whole program. Parsing, CPU choice and
 * message texts are tested on plain values and on a fake /sys and /proc, then the per-CPU lock
 * files on a temporary directory, and finally the built binary is started as a child process. The
 * parts meet in the last tests: a run picks a CPU, holds its lock file and names the CPU on
 * standard error, and later runs must avoid that CPU or be refused with the holder's pid. Children
 * are reaped before the results that depend on their end are checked.
 */
#include "platform/timing/realtime.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/securebits.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/io/setup_error.h"
#include "tests/setup_error_text.h"

namespace kestuvan {
namespace {

TEST(RealtimeSetting, ParsesTheAcceptedForms) {
  EXPECT_FALSE(parse_realtime_setting("").on);
  EXPECT_FALSE(parse_realtime_setting("0").on);
  EXPECT_TRUE(parse_realtime_setting("1").on);
  // Being on without a CPU is a state of its own: the choice is then left to the program, while
  // "cpu:3" fixes it.
  EXPECT_FALSE(parse_realtime_setting("1").cpu.has_value());
  const RealtimeSetting pinned = parse_realtime_setting("cpu:3");
  EXPECT_TRUE(pinned.on);
  EXPECT_EQ(pinned.cpu, 3);
  for (const char* bad : {"2", "yes", "cpu:", "cpu:-1", "cpu:x", " 1", "cpu:1,2"}) {
    EXPECT_THROW(parse_realtime_setting(bad), SetupError) << bad;
  }
}

TEST(RealtimeSetting, TheSamplingCpuAndPolicy) {
  // Ranges include both ends, and the newline that ends a kernel file is accepted. A reversed
  // range such as "3-1" gives an empty list, not an exception.
  EXPECT_EQ(parse_cpu_list("2-3,5\n"), (std::vector<int>{2, 3, 5}));
  EXPECT_EQ(parse_cpu_list(""), std::vector<int>{});
  EXPECT_EQ(parse_cpu_list("3-1"), std::vector<int>{});
  EXPECT_EQ(chosen_policy(SamplingPolicy::Chosen, 950000), SamplingPolicy::Other)
      << "throttled: a SCHED_FIFO busy loop would stop 50 ms a second";
  // The second argument is the kernel's real-time budget in microseconds per period, where -1
  // means no throttling. Only then does Chosen become Fifo; an explicit Other stays as it is
  // whatever the budget.
  EXPECT_EQ(chosen_policy(SamplingPolicy::Chosen, -1), SamplingPolicy::Fifo);
  EXPECT_EQ(chosen_policy(SamplingPolicy::Other, -1), SamplingPolicy::Other);
}

// A fake /sys and /proc in a temporary directory, removed with the fixture.
class FakeMachine {
 public:
  FakeMachine() {
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char path[] = "/tmp/kestuvan-machine-XXXXXX";
    root_ = ::mkdtemp(path);
    std::filesystem::create_directories(root_ + "/sys/devices/system/cpu");
    std::filesystem::create_directories(root_ + "/proc");
  }
  ~FakeMachine() { std::filesystem::remove_all(root_); }
  // A copy would share the directory, and the first destructor to run would delete it under the
  // other.
  FakeMachine(const FakeMachine&) = delete;
  FakeMachine& operator=(const FakeMachine&) = delete;

  void write(const std::string& path, const std::string& text) const {
    // The path starts with a slash and its directory must exist already. Opening truncates the
    // file, so a second write replaces the first text.
    std::ofstream(root_ + path) << text;
  }
  RealtimeRoots roots() const { return RealtimeRoots{root_ + "/sys", root_ + "/proc"}; }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

// /proc/stat after `ticks` clock ticks, of which each CPU was busy (user time) `busy[cpu]`.
std::string proc_stat(const std::vector<int>& busy, int ticks) {
  // The sum line comes first, as in the real file, with a figure that fits none of the CPUs, so
  // that counting it by mistake would show.
  std::string text = "cpu  9999 0 0 0 0 0 0 0 0 0\n";
  for (std::size_t cpu = 0; cpu < busy.size(); ++cpu) {
    // The fields are user, nice, system and idle, then six zeros. A CPU busy for 30 of 1000 ticks
    // becomes "30 0 0 970".
    text += "cpu" + std::to_string(cpu) + " " + std::to_string(busy[cpu]) + " 0 0 " +
            std::to_string(ticks - busy[cpu]) + " 0 0 0 0 0 0\n";
  }
  return text + "intr 12345 0 0\nctxt 99\n";
}

TEST(RealtimeCpuChoice, FromTheIsolatedListTheLoadsAndTheHolders) {
  struct Case {
    const char* name;
    const char* isolated;   // the file's text; nullptr: no file (an older kernel)
    std::vector<int> busy;  // of 1000 clock ticks between the two looks
    std::vector<int> allowed;
    std::vector<HeldCpu> held;
    // An optional, because 0 is a valid request: one case asks for CPU 0.
    std::optional<int> requested;
    CpuReason reason;
    // -1 when no CPU could be chosen. A refused request still gives the CPU that was asked for.
    int cpu;
    long pid;
  };
  // The order of preference shows in the expected values. A request beats the isolated list, and
  // an allowed, unheld isolated CPU beats the loads. With 2 and 3 isolated but both held, CPUs 0
  // and 1 remain at 3 % and 2 %, so 1 wins. Equal loads go to the highest number: where isolated
  // CPU 6 is not allowed, CPUs 0 and 2 are both idle and 2 is taken.
  const Case cases[] = {
      {"isolated first", "2-3\n", {0, 0, 0, 0}, {0, 1, 2, 3}, {}, {}, CpuReason::Isolated, 2, 0},
      {"isolated, not allowed",
       "6\n",
       {0, 90, 0, 50},
       {0, 1, 2, 3},
       {},
       {},
       CpuReason::LeastLoaded,
       2,
       0},
      {"isolated, held",
       "2-3",
       {0, 0, 0, 0},
       {0, 1, 2, 3},
       {{2, 41}},
       {},
       CpuReason::Isolated,
       3,
       0},
      {"every isolated one held: least loaded",
       "2-3",
       {30, 20, 0, 0},
       {0, 1, 2, 3},
       {{2, 41}, {3, 42}},
       {},
       CpuReason::LeastLoaded,
       1,
       0},
      {"empty list: least loaded",
       "\n",
       {10, 0, 30, 40},
       {0, 1, 2, 3},
       {},
       {},
       CpuReason::LeastLoaded,
       1,
       0},
      {"no file: least loaded",
       nullptr,
       {10, 5, 30, 40},
       {0, 1, 2, 3},
       {},
       {},
       CpuReason::LeastLoaded,
       1,
       0},
      {"a tie: the highest", "", {0, 0, 0, 0}, {0, 1, 2, 3}, {}, {}, CpuReason::LeastLoaded, 3, 0},
      {"the busy one held by another run",
       "",
       {0, 0, 0, 1000},
       {0, 1, 2, 3},
       {{3, 41}},
       {},
       CpuReason::LeastLoaded,
       2,
       0},
      {"a bad list is no list",
       "2-x",
       {0, 9, 9, 9},
       {0, 1, 2, 3},
       {},
       {},
       CpuReason::LeastLoaded,
       0,
       0},
      {"all held", "1", {0, 0}, {0, 1}, {{0, 41}, {1, 42}}, {}, CpuReason::AllHeld, -1, 0},
      {"cpu:N stands over isolated",
       "2",
       {0, 0, 0, 0},
       {0, 1, 2, 3},
       {},
       0,
       CpuReason::Requested,
       0,
       0},
      {"cpu:N held", "", {0, 0, 0, 0}, {0, 1, 2, 3}, {{1, 4242}}, 1, CpuReason::Held, 1, 4242},
      {"cpu:N not allowed", "", {0, 0, 0, 0}, {0, 1, 2, 3}, {}, 9, CpuReason::NotAllowed, 9, 0},
  };
  for (const Case& c : cases) {
    FakeMachine machine;
    if (c.isolated != nullptr) machine.write("/sys/devices/system/cpu/isolated", c.isolated);
    // The first look is all zeros at tick 0, so the second look's figures are themselves the
    // differences. It must be read before the next write replaces the file.
    machine.write("/proc/stat", proc_stat(std::vector<int>(c.busy.size(), 0), 0));
    const std::vector<CpuTimes> before = read_cpu_times(machine.roots());
    machine.write("/proc/stat", proc_stat(c.busy, 1000));
    const std::vector<CpuTimes> after = read_cpu_times(machine.roots());
    CpuChoiceInput input;
    input.allowed = c.allowed;
    input.isolated = read_isolated_cpus(machine.roots());
    input.loads = cpu_loads(before, after);
    input.held = c.held;
    input.requested = c.requested;
    const CpuChoice choice = choose_sampling_cpu(input);
    EXPECT_EQ(choice.reason, c.reason) << c.name;
    EXPECT_EQ(choice.cpu, c.cpu) << c.name;
    EXPECT_EQ(choice.holder_pid, c.pid) << c.name;
  }
}

TEST(RealtimeCpuChoice, TheLoadsOfTwoLooksAtProcStat) {
  const std::vector<CpuTimes> before = parse_proc_stat(
      "cpu  1 2 3 4 5 6 7 8 9 10\n"
      "cpu0 100 0 50 800 50 0 0 0 0 0\n"
      "cpu1 0 0 0 1000 0 0 0 0\n"
      "cpu2 10 0 0 10\n"
      "cpuX 1 2 3 4\n"
      "cpu3 1 2\n"
      "intr 1 2 3\n");
  ASSERT_EQ(before.size(), 3U) << "the sum line, a bad name and a short line are left out";
  EXPECT_EQ(before[0].cpu, 0);
  // User 100 plus system 50 makes 150 busy. Idle 800 and iowait 50 bring the total to 1000.
  EXPECT_EQ(before[0].busy, 150U) << "iowait is idle time";
  EXPECT_EQ(before[0].total, 1000U);
  const std::vector<CpuTimes> after = parse_proc_stat(
      "cpu0 200 0 50 850 100 0 0 0 0 0\n"
      "cpu1 0 0 0 1000 0 0 0 0\n"
      "cpu2 20 0 0 10\n"
      "cpu5 1 1 1 1\n");
  const std::vector<CpuLoad> loads = cpu_loads(before, after);
  ASSERT_EQ(loads.size(), 3U) << "only CPUs in both looks";
  // CPU 0 went from 150 to 250 busy and from 1000 to 1200 in total, so 100 / 200 = 0.5. CPU 1 has
  // a difference of 0 / 0, which must come out as 0 and not as NaN. CPU 2 gained 10 busy ticks of
  // 10.
  EXPECT_DOUBLE_EQ(loads[0].busy_share, 0.5);
  EXPECT_DOUBLE_EQ(loads[1].busy_share, 0.0) << "counters that did not move: idle";
  EXPECT_DOUBLE_EQ(loads[2].busy_share, 1.0);
}

TEST(RealtimeCpuChoice, WhatIsSaidAtStart) {
  EXPECT_EQ(cpu_choice_text({CpuReason::Isolated, 3, 0.0, 0}, 0.1),
            "real-time mode: sampling on CPU 3: isolated, and no other run holds it");
  // The share and the time are rounded for display: 0.02 becomes 2 % and 0.1003 s becomes 100 ms.
  EXPECT_EQ(cpu_choice_text({CpuReason::LeastLoaded, 14, 0.02, 0}, 0.1003),
            "real-time mode: sampling on CPU 14: no isolated CPU is free, and it was the least "
            "busy of those no other run holds (2 % over 100 ms)");
  EXPECT_EQ(cpu_choice_text({CpuReason::Requested, 2, 0.0, 0}, 0.0),
            "real-time mode: sampling on CPU 2, as asked (cpu:2)");
  EXPECT_EQ(cpu_choice_text({CpuReason::Held, 2, 0.0, 4242}, 0.0),
            "CPU 2 is held by another run of kestuvan (process 4242)");
  EXPECT_EQ(realtime_lock_directory(true, "/run/user/1000"), "/run/kestuvan");
  EXPECT_EQ(realtime_lock_directory(false, "/run/user/1000"), "/run/user/1000/kestuvan");
  // With no runtime directory given, the result falls back to the system-wide path.
  EXPECT_EQ(realtime_lock_directory(false, ""), "/run/kestuvan");
}

class LockDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    char path[] = "/tmp/kestuvan-locks-XXXXXX";
    base_ = ::mkdtemp(path);
    // Only the name is set here. The directory is not created, so one test can see hold_cpu make
    // it and the other can put something else in its place.
    directory_ = base_ + "/kestuvan";
  }
  void TearDown() override { std::filesystem::remove_all(base_); }
  std::string base_;
  std::string directory_;
};

TEST_F(LockDirectory, TwoHoldersOfOneCpuAndTheEndOfAHolder) {
  CpuHold first = hold_cpu(directory_, 3, 0700);
  ASSERT_TRUE(first.file);
  struct stat status {};
  ASSERT_EQ(::stat(directory_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700U) << "made for this user alone";
  std::stringstream pid;
  pid << std::ifstream(directory_ + "/cpu3.lock").rdbuf();
  EXPECT_EQ(pid.str(), std::to_string(::getpid()) + "\n") << "the lock file holds the holder's pid";
  EXPECT_GE(::fcntl(first.file.get(), F_GETFD) & FD_CLOEXEC, 1)
      << "no program it starts inherits it";

  // The same process asks again and must still be refused. A lock owned by the process, like an
  // fcntl record lock, would be granted a second time, so the lock has to belong to the open file.
  const CpuHold second = hold_cpu(directory_, 3, 0700);
  EXPECT_FALSE(second.file) << "the CPU is held";
  EXPECT_EQ(second.holder_pid, ::getpid());
  EXPECT_TRUE(hold_cpu(directory_, 4, 0700).file) << "another CPU is free";

  // A holder that is killed gives its CPU back.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The hold must be in place before the byte is sent, since the parent's read is what keeps it
    // from testing too early. The child then sleeps until it is killed, so no destructor of its
    // own can release the lock.
    const CpuHold held = hold_cpu(directory_, 5, 0700);
    const char byte = held.file ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    ::pause();
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'y');
  EXPECT_EQ(hold_cpu(directory_, 5, 0700).holder_pid, child) << "names the other run";
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // Checked after waitpid, because kill returns before the child is gone and its descriptors are
  // closed.
  EXPECT_TRUE(hold_cpu(directory_, 5, 0700).file) << "released by the holder's end, a crash too";
  // The forked child had inherited this descriptor as well, and close-on-exec does nothing without
  // an exec. It had to be dead by now, or its copy would keep the open file alive past this reset.
  first.file.reset();
  EXPECT_TRUE(hold_cpu(directory_, 3, 0700).file) << "released when its holder lets it go";
}

// Each refusal names what is there: a link in the directory's place is no "Not a directory",
// and the lock file is called a lock file.
TEST_F(LockDirectory, APlantedLinkOrADirectoryOthersMayWriteIsRefused) {
  const std::string shown = "real-time mode: the lock directory \"" + directory_ + "\"";
  const std::string elsewhere = base_ + "/elsewhere";
  // The link's target is a directory with the right owner and mode, so the link itself is the sole
  // reason for the refusal.
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), directory_.c_str()), 0);
  EXPECT_EQ(setup_error_text_of([&] { hold_cpu(directory_, 1, 0700); }),
            shown + " is a symbolic link, which is never followed; remove it");
  ASSERT_EQ(::unlink(directory_.c_str()), 0);

  std::ofstream(directory_) << "";
  EXPECT_EQ(setup_error_text_of([&] { hold_cpu(directory_, 1, 0700); }),
            shown + " is a regular file, not a directory; remove it");
  ASSERT_EQ(::unlink(directory_.c_str()), 0);

  ASSERT_EQ(::mkdir(directory_.c_str(), 0700), 0);
  const std::string lock = "real-time mode: the lock file \"" + directory_ + "/cpu1.lock\"";
  const std::string target = base_ + "/target";
  std::ofstream(target) << "precious\n";
  ASSERT_EQ(::symlink(target.c_str(), (directory_ + "/cpu1.lock").c_str()), 0);
  EXPECT_EQ(setup_error_text_of([&] { hold_cpu(directory_, 1, 0700); }),
            lock + " is a symbolic link, which is never followed; remove it");
  std::stringstream kept;
  kept << std::ifstream(target).rdbuf();
  EXPECT_EQ(kept.str(), "precious\n") << "nothing written through the link";
  ASSERT_EQ(::unlink((directory_ + "/cpu1.lock").c_str()), 0);
  // Opening a FIFO for reading alone or writing alone normally blocks until the other end is
  // opened, so this also shows that the refusal comes without hanging.
  ASSERT_EQ(::mkfifo((directory_ + "/cpu1.lock").c_str(), 0600), 0);
  EXPECT_EQ(setup_error_text_of([&] { hold_cpu(directory_, 1, 0700); }),
            lock + " is a FIFO (named pipe), not a regular file; remove it");

  // chmod is used because the umask would trim a mode given to mkdir. CPU 2 has no lock file yet,
  // so the FIFO left at cpu1.lock plays no part in this refusal.
  ASSERT_EQ(::chmod(directory_.c_str(), 0777), 0);
  EXPECT_EQ(setup_error_text_of([&] { hold_cpu(directory_, 2, 0700); }),
            shown + " belongs to another user or others may write it; remove it");
}

// Reads the first line the program writes on standard error.
struct StartedRun {
  pid_t pid = -1;
  std::string line;
};

StartedRun start_run(const char* realtime) {
  int err[2];
  if (::pipe(err) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(err[1], 2);
    ::close(err[0]);
    ::execl(KESTUVAN_BINARY, KESTUVAN_BINARY, "--sensor", "simulated", "--display", "none",
            "--divisions", "12", realtime, nullptr);
    ::_exit(78);
  }
  ::close(err[1]);
  // The parent has closed its write end by now, so a child that ends without a newline gives end
  // of file and the loop stops. If exec failed, the line stays empty.
  StartedRun run{child, {}};
  char c = 0;
  while (::read(err[0], &c, 1) == 1 && c != '\n') run.line += c;
  ::close(err[0]);
  return run;
}

int cpu_of(const std::string& line) {
  // 16 is the length of the searched text, and atoi stops at the first character after the digits:
  // "sampling on CPU 14: no" gives 14. A refusal lacks the text and gives -1.
  const std::size_t at = line.find("sampling on CPU ");
  return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + 16);
}

void stop(const StartedRun& run) {
  ::kill(run.pid, SIGTERM);
  ::waitpid(run.pid, nullptr, 0);
}

TEST(RealtimeMode, TwoRunsSampleOnTwoCpusAndTheCpuOfAnotherRunIsRefused) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer's shadow memory is not to be locked by the real-time mode";
#endif
  cpu_set_t allowed;
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  if (CPU_COUNT(&allowed) < 3) GTEST_SKIP() << "fewer than 3 CPUs: two runs cannot both pin";
  const StartedRun first = start_run("--realtime");
  if (cpu_of(first.line) < 0) {
    stop(first);
    GTEST_SKIP() << "the real-time mode is not permitted here: " << first.line;
  }
  // start_run returned after the first run had announced its CPU, so this run chooses while that
  // one is still sampling.
  const StartedRun second = start_run("--realtime");
  EXPECT_GE(cpu_of(second.line), 0) << second.line;
  EXPECT_NE(cpu_of(first.line), cpu_of(second.line)) << first.line << "\n" << second.line;

  const std::string taken = "--realtime=cpu:" + std::to_string(cpu_of(first.line));
  // This run is expected to end by itself, so it is waited for without a signal and its exit
  // status can be checked.
  const StartedRun refused = start_run(taken.c_str());
  int status = 0;
  ::waitpid(refused.pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << refused.line;
  EXPECT_EQ(refused.line, "kestuvan: " + taken + ": CPU " + std::to_string(cpu_of(first.line)) +
                              " is held by another run of kestuvan (process " +
                              std::to_string(first.pid) + ")");
  stop(first);
  stop(second);
}

// The program as a user without CAP_SYS_NICE, CAP_IPC_LOCK and real-time limits starts it.
TEST(RealtimeMode, RefusedWhenNotPermittedBeforeTheScreenIsTouched) {
  char out_path[] = "/tmp/kestuvan-realtime-XXXXXX";
  const int out = ::mkstemp(out_path);
  ASSERT_GE(out, 0);
  const std::string err_path = std::string(out_path) + ".err";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Zero for both the soft and the hard limit, so the program cannot raise them again without
    // privilege.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_RTPRIO, &none);
    ::setrlimit(RLIMIT_MEMLOCK, &none);
    // Root keeps no capability across exec: the program runs as an unprivileged user would.
    if (::getuid() == 0 &&
        ::prctl(PR_SET_SECUREBITS, SECBIT_NOROOT | SECBIT_NOROOT_LOCKED, 0, 0, 0) != 0) {
      ::_exit(77);
    }
    // The exit codes tell the outcomes apart: 77 if the capabilities could not be given up, 78 if
    // exec failed, and 1 for the program's own refusal.
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::setenv("KESTUVAN_SENSOR", "simulated", 1);
    ::setenv("KESTUVAN_REALTIME", "1", 1);
    ::execl(KESTUVAN_BINARY, KESTUVAN_BINARY, nullptr);
    ::_exit(78);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(out);
  std::stringstream err_text;
  err_text << std::ifstream(err_path).rdbuf();
  std::stringstream out_text;
  out_text << std::ifstream(out_path).rdbuf();
  // Both files are removed before the first assertion on the outcome, since a failed ASSERT or a
  // skip leaves the function at once.
  std::remove(out_path);
  std::remove(err_path.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "this root cannot give up its capabilities";
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string line = err_text.str();
  // The mode was asked for through the environment, so the message names the variable, where the
  // test above expects the option. Position 0 means that nothing was printed before it.
  EXPECT_EQ(line.find("kestuvan: KESTUVAN_REALTIME: the real-time mode is not permitted: "), 0U)
      << line;
  EXPECT_NE(line.find("CAP_SYS_NICE"), std::string::npos) << line;
  EXPECT_NE(line.find("limits.conf"), std::string::npos) << "how to grant it: " << line;
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
  EXPECT_EQ(out_text.str(), "") << "the screen is not touched";
}

}  // namespace
}  // namespace kestuvan
