#include "platform/timing/realtime.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/io/setup_error.h"

namespace kestuvan {
namespace {

TEST(RealtimeSetting, ParsesTheAcceptedForms) {
  EXPECT_FALSE(parse_realtime_setting("").on);
  EXPECT_FALSE(parse_realtime_setting("0").on);
  EXPECT_TRUE(parse_realtime_setting("1").on);
  EXPECT_FALSE(parse_realtime_setting("1").cpu.has_value());
  const RealtimeSetting pinned = parse_realtime_setting("cpu:3");
  EXPECT_TRUE(pinned.on);
  EXPECT_EQ(pinned.cpu, 3);
  for (const char* bad : {"2", "yes", "cpu:", "cpu:-1", "cpu:x", " 1", "cpu:1,2"}) {
    EXPECT_THROW(parse_realtime_setting(bad), SetupError) << bad;
  }
}

TEST(RealtimeSetting, TheSamplingCpuAndPolicy) {
  EXPECT_EQ(parse_cpu_list("2-3,5\n"), (std::vector<int>{2, 3, 5}));
  EXPECT_EQ(parse_cpu_list(""), std::vector<int>{});
  EXPECT_EQ(parse_cpu_list("3-1"), std::vector<int>{});
  const std::vector<int> allowed = {0, 1, 2, 3};
  EXPECT_EQ(choose_sampling_cpu(allowed, {}, std::nullopt), 3) << "the last";
  EXPECT_EQ(choose_sampling_cpu(allowed, {7, 2}, std::nullopt), 2) << "an isolated one allowed";
  EXPECT_EQ(choose_sampling_cpu(allowed, {2}, 1), 1) << "the one asked for";
  EXPECT_EQ(choose_sampling_cpu(allowed, {}, 9), std::nullopt) << "not allowed";
  EXPECT_EQ(chosen_policy(SamplingPolicy::Chosen, 950000), SamplingPolicy::Other)
      << "throttled: a SCHED_FIFO busy loop would stop 50 ms a second";
  EXPECT_EQ(chosen_policy(SamplingPolicy::Chosen, -1), SamplingPolicy::Fifo);
  EXPECT_EQ(chosen_policy(SamplingPolicy::Other, -1), SamplingPolicy::Other);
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
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_RTPRIO, &none);
    ::setrlimit(RLIMIT_MEMLOCK, &none);
    // Root keeps no capability across exec: the program runs as an unprivileged user would.
    if (::getuid() == 0 &&
        ::prctl(PR_SET_SECUREBITS, SECBIT_NOROOT | SECBIT_NOROOT_LOCKED, 0, 0, 0) != 0) {
      ::_exit(77);
    }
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
  std::remove(out_path);
  std::remove(err_path.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "this root cannot give up its capabilities";
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string line = err_text.str();
  EXPECT_EQ(line.find("kestuvan: KESTUVAN_REALTIME: the real-time mode is not permitted: "), 0U)
      << line;
  EXPECT_NE(line.find("CAP_SYS_NICE"), std::string::npos) << line;
  EXPECT_NE(line.find("limits.conf"), std::string::npos) << "how to grant it: " << line;
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
  EXPECT_EQ(out_text.str(), "") << "the screen is not touched";
}

}  // namespace
}  // namespace kestuvan
