// The program's threads as a user meets them: a full run (--log, --mqtt, --metrics and a
// service manager's NOTIFY_SOCKET) whose Nth thread start fails, run under any stack limit, and
// the memory the real-time mode locks.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

#include "tests/export_fixtures.h"

namespace kestuvan {
namespace {

using namespace kestuvan::testing;

constexpr const char* PRLIMIT = "/usr/bin/prlimit";

struct FullRun {
  TemporaryDirectory directory;
  int metrics_port = free_port();
  int broker_port = free_port();  // where a broker may be

  std::vector<std::string> options(std::vector<std::string> more = {}) const {
    std::vector<std::string> all{
        "--log",     (directory.path / "run.csv").string(),
        "--mqtt",    "mqtt://127.0.0.1:" + std::to_string(broker_port) + "/rotor",
        "--metrics", "127.0.0.1:" + std::to_string(metrics_port)};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }
  // Nobody listens there: the notifications go nowhere, as the program allows.
  std::pair<std::string, std::string> notify_socket() const {
    return {"NOTIFY_SOCKET", (directory.path / "notify").string()};
  }
  std::filesystem::path errors(const std::string& name) const { return directory.path / name; }
};

bool measuring(const Child& program) {
  return program.said().find("kestuvan: measuring: ") != std::string::npos;
}

// Its thread starts in their order; one more start is not in a full run.
TEST(KestuvanThreads, EveryThreadStartOfAFullRunThatFailsIsOneLineAndExit1) {
  if (!std::filesystem::exists(MOSQUITTO)) GTEST_SKIP() << "no " << MOSQUITTO << " here";
  FullRun run;
  // A broker to connect to, so that the publisher has nothing to say beside the failure.
  Broker broker(run.directory.path);
  run.broker_port = broker.port;
  ASSERT_TRUE(broker.start());
  const std::string refused =
      ": cannot start: Resource temporarily unavailable; too many threads "
      "or too little memory\n";
  const std::string metrics =
      "kestuvan: metrics http://127.0.0.1:" + std::to_string(run.metrics_port) +
      "/metrics: the HTTP server did not start: ";
  struct Refusal {
    std::string line;  // the whole line, or how it begins
    bool whole;
  };
  const Refusal refusals[] = {
      {"kestuvan: program thread" + refused, true},
      {"kestuvan: signal thread" + refused, true},
      {"kestuvan: standard error thread" + refused, true},
      {"kestuvan: log writer thread" + refused, true},
      {"kestuvan: MQTT publisher thread" + refused, true},
      // libmicrohttpd's own thread, started with the stack size it is given.
      {metrics + "Failed to create a new thread", false},
      {"kestuvan: service notifier thread" + refused, true},
      {"kestuvan: timer tick thread" + refused, true},
  };
  int start = 0;
  for (const Refusal& refusal : refusals) {
    ++start;
    Child program(kestuvan_command(run.options()),
                  {{"LD_PRELOAD", KESTUVAN_THREAD_REFUSAL},
                   {"KESTUVAN_TEST_REFUSED_THREAD", std::to_string(start)},
                   run.notify_socket()},
                  run.errors("errors-" + std::to_string(start)));
    EXPECT_EQ(program.wait(), 1) << "start " << start << ": " << program.said();
    const std::string said = program.said();
    if (refusal.whole) {
      EXPECT_EQ(said, refusal.line) << "start " << start;
    } else {
      EXPECT_TRUE(said.starts_with(refusal.line)) << "start " << start << ": " << said;
      EXPECT_EQ(said.find('\n'), said.size() - 1) << "start " << start << ": one line: " << said;
    }
  }
  ++start;
  Child program(kestuvan_command(run.options()),
                {{"LD_PRELOAD", KESTUVAN_THREAD_REFUSAL},
                 {"KESTUVAN_TEST_REFUSED_THREAD", std::to_string(start)},
                 run.notify_socket()},
                run.errors("errors-beyond"));
  ASSERT_TRUE(eventually([&] { return measuring(program); }))
      << "start " << start << " is not in the table: " << program.said();
  EXPECT_EQ(program.end(SIGTERM), 128 + SIGTERM);
}

// The program under `prlimit --stack=LIMIT`, with nothing of the test's environment: at 16 KiB
// the kernel's random stack offset (up to 8 KiB) leaves the dynamic loader, before main, too
// little room for a long environment, with any program.
std::vector<std::string> under_stack_limit(const std::string& limit,
                                           const std::pair<std::string, std::string>& variable,
                                           const std::vector<std::string>& command) {
  std::vector<std::string> limited{"/usr/bin/env",
                                   "-i",
                                   variable.first + "=" + variable.second,
                                   PRLIMIT,
                                   "--stack=" + limit + ":" + limit,
                                   "--"};
  limited.insert(limited.end(), command.begin(), command.end());
  return limited;
}

TEST(KestuvanThreads, AnyStackLimitFromSixteenKibToUnlimitedRunsAndEndsNormally) {
  if (!std::filesystem::exists(MOSQUITTO)) GTEST_SKIP() << "no " << MOSQUITTO << " here";
  if (!std::filesystem::exists(PRLIMIT)) GTEST_SKIP() << "no " << PRLIMIT << " here";
  // The faults: SIGSEGV at 16 KiB; at 50,000,000 KiB no thread could start.
  const char* limits[] = {"16384", "65536", "8388608", "51200000000", "unlimited"};
  for (const char* limit : limits) {
    FullRun run;
    Broker broker(run.directory.path);
    run.broker_port = broker.port;
    ASSERT_TRUE(broker.start());
    Child program(under_stack_limit(limit, run.notify_socket(), kestuvan_command(run.options())),
                  {}, run.errors("errors"));
    ASSERT_TRUE(eventually([&] { return log_table(run.directory.path / "run.csv").size() >= 3; }))
        << limit << ": " << program.said();
    EXPECT_EQ(program.end(SIGTERM), 128 + SIGTERM) << limit << ": " << program.said();
    // Beyond the start line, only what a loaded machine may cost: a possible loss.
    std::istringstream said(program.said());
    std::string line;
    std::getline(said, line);
    EXPECT_TRUE(line.starts_with("kestuvan: measuring: ")) << limit << ": " << line;
    while (std::getline(said, line)) {
      EXPECT_TRUE(line.starts_with("kestuvan: POSSIBLE LOST PULSES")) << limit << ": " << line;
    }
  }
}

std::optional<long> status_kib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) return std::atol(line.c_str() + field.size() + 1);
  }
  return std::nullopt;
}

// The faults: every thread's stack followed the limit and was locked whole (274 MB at 8 MB,
// 2.2 GB at 400,000 KiB), and each thread's malloc arena locked 64 MB it never used.
TEST(KestuvanThreads, TheRealtimeModeLocksWhatTheProgramUsesWhateverTheStackLimit) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer's shadow memory is not to be locked by the real-time mode";
#endif
  if (!std::filesystem::exists(PRLIMIT)) GTEST_SKIP() << "no " << PRLIMIT << " here";
  std::vector<long> locked;
  for (const char* limit : {"8388608", "409600000", "unlimited"}) {
    const FullRun run;
    Child program(under_stack_limit(limit, run.notify_socket(),
                                    kestuvan_command(run.options({"--realtime"}))),
                  {}, run.errors("errors"));
    // The start line comes once every thread has started.
    ASSERT_TRUE(eventually([&] { return measuring(program) || program.wait(0ms) >= 0; }))
        << program.said();
    if (!measuring(program)) {
      GTEST_SKIP() << "the real-time mode cannot run here: " << program.said();
    }
    const std::optional<long> lock = status_kib(program.pid, "VmLck");
    const std::optional<long> resident = status_kib(program.pid, "VmRSS");
    ASSERT_TRUE(lock && resident) << limit;
    // Locked is resident, but for reservations never touched, which stay small.
    EXPECT_LE(*lock - *resident, 4096)
        << limit << ": VmLck " << *lock << " kB, VmRSS " << *resident;
    locked.push_back(*lock);
    program.end(SIGTERM);
  }
  const auto [least, most] = std::minmax_element(locked.begin(), locked.end());
  EXPECT_LE(*most - *least, 1024) << "VmLck followed the stack limit: " << *least << " to " << *most
                                  << " kB";
}

}  // namespace
}  // namespace kestuvan
