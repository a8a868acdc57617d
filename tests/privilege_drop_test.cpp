#include "platform/sensors/privilege_drop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "platform/export/exports.h"
#include "platform/io/setup_error.h"
#include "platform/sensors/ioport_calls.h"
#include "platform/sensors/ioport_sensor.h"
#include "platform/timing/realtime.h"
#include "tests/setup_error_text.h"

namespace kestuvan {
namespace {

TEST(PrivilegeDrop, IdsAreDecimalDigitsOnly) {
  const struct {
    const char* text;
    std::optional<std::uint32_t> id;
  } cases[] = {
      {"1000", 1000},
      {"0", 0},
      {"4294967294", 4294967294U},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+5", std::nullopt},
      {" 1", std::nullopt},
      {"12a", std::nullopt},
      {"0x10", std::nullopt},
      {"4294967295", std::nullopt},
      {"4294967296", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_id(c.text), c.id) << '"' << c.text << '"';
  }
}

TEST(PrivilegeDrop, SudoIdentityNeedsBothIdsAndNeverRoot) {
  EXPECT_EQ(sudo_identity("1000", "1001"), (Identity{1000, 1001}));
  EXPECT_EQ(sudo_identity(nullptr, "1000"), std::nullopt);
  EXPECT_EQ(sudo_identity("1000", nullptr), std::nullopt);
  EXPECT_EQ(sudo_identity("0", "0"), std::nullopt);
  EXPECT_EQ(sudo_identity("0", "1000"), std::nullopt);
  EXPECT_EQ(sudo_identity("1000", "0"), std::nullopt);
  EXPECT_EQ(sudo_identity("1000", "staff"), std::nullopt);
}

// Runs the drop in a child process, which gives up root for good.
TEST(PrivilegeDrop, RootBecomesTheSudoUserForGood) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root";
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("SUDO_UID", "4321", 1);
    ::setenv("SUDO_GID", "4322", 1);
    try {
      drop_privileges();
    } catch (const SetupError&) {
      ::_exit(2);
    }
    const bool dropped = ::getuid() == 4321 && ::geteuid() == 4321 && ::getgid() == 4322 &&
                         ::getegid() == 4322 && ::getgroups(0, nullptr) == 0 && ::setuid(0) != 0 &&
                         ::setgid(0) != 0;
    ::_exit(dropped ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The raw port behind the kernel's calls: the grant is always given, the status reads idle.
class FakeIoPortCalls final : public IoPortCalls {
 public:
  bool granted = false;
  int grant(std::uint16_t, bool on) override {
    granted = on;
    return 0;
  }
  std::uint8_t read(std::uint16_t) override { return 0x7F; }
};

// `step` in a child process, which may give up root for good; what it says comes back, "ok"
// when all went as it should.
std::string in_child(const std::function<std::string()>& step) {
  int said[2];
  if (::pipe(said) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(said[0]);
    std::string text;
    try {
      text = step();
    } catch (const std::exception& error) {
      text = std::string("threw: ") + error.what();
    }
    (void)!::write(said[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(said[1]);
  std::string text;
  char buffer[512];
  for (ssize_t got; (got = ::read(said[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(said[0]);
  ::waitpid(child, nullptr, 0);
  return text;
}

// A free port on loopback that only root (CAP_NET_BIND_SERVICE) may listen on; -1 for none.
int free_privileged_port() {
  int first_free = 1024;
  std::ifstream("/proc/sys/net/ipv4/ip_unprivileged_port_start") >> first_free;
  for (int port = first_free - 1; port >= 600; --port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (free) return port;
  }
  return -1;
}

// The status line of GET /metrics on loopback, empty when nothing answers.
std::string metrics_status(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  std::string reply;
  const std::string request = "GET /metrics HTTP/1.0\r\n\r\n";
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
      reply.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  return reply.substr(0, reply.find("\r\n"));
}

// As root, a log in a directory only root may write and the metrics on a port below 1024: the
// run opens both before the raw-port sensor gives root up (to SUDO_UID, here the user 65534),
// and goes on writing and serving after. Opened after the drop, both are refused, which is
// how the run failed before.
TEST(PrivilegeDrop, WhatTheRunOpensFromOutsideIsOpenedBeforeTheRawPortSensorGivesUpRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the raw-port sensor gives root up";
  char pattern[] = "/tmp/kestuvan-drop-XXXXXX";
  const std::filesystem::path directory = ::mkdtemp(pattern);
  ASSERT_EQ(::chmod(directory.c_str(), 0755), 0) << "root may write it, nobody else";
  const int port = free_privileged_port();
  if (port < 0) GTEST_SKIP() << "no port here that only root may listen on";
  const std::string log = (directory / "run.csv").string();
  ExportSettings settings;
  settings.metrics = "127.0.0.1:" + std::to_string(port);
  settings.version = "test";
  settings.sensor = "I/O port 0x379";

  const std::string before = in_child([&]() -> std::string {
    ::setenv("SUDO_UID", "65534", 1);
    ::setenv("SUDO_GID", "65534", 1);
    RunFiles files = open_run_files(log, settings);
    FakeIoPortCalls calls;
    const IoPortSensor sensor(0x379, calls);
    if (::geteuid() != 65534 || ::getuid() != 65534) return "root was not given up";
    const auto refresh_log = open_refresh_log(log, std::move(files.log));
    Exports exports;
    FiguresBoard board("KESTUVAN - test", settings.sensor);
    open_exports(settings, files, refresh_log.get(), board, exports);
    RefreshRecord start;
    start.kind = RefreshKind::Start;
    start.divisions = 4;
    exports.fan_out.record(start);
    const std::string status = metrics_status(port);
    if (status.find(" 200 ") == std::string::npos)
      return "the metrics after the drop: \"" + status + "\"";
    if (!refresh_log->finish(std::chrono::seconds(30))) return "the log's writer did not finish";
    if (refresh_log->counts().written != 1) return "the row was not written after the drop";
    exports.metrics->stop();
    return "ok";
  });
  EXPECT_EQ(before, "ok");
  std::stringstream rows;
  rows << std::ifstream(log).rdbuf();
  EXPECT_NE(rows.str().find(",start,4,"), std::string::npos) << rows.str();

  const std::string after = in_child([&]() -> std::string {
    ::setenv("SUDO_UID", "65534", 1);
    ::setenv("SUDO_GID", "65534", 1);
    FakeIoPortCalls calls;
    const IoPortSensor sensor(0x379, calls);
    ExportSettings metrics_only = settings;
    const std::string log_refused =
        setup_error_text_of([&] { open_run_files((directory / "late.csv").string(), {}); });
    const std::string bind_refused = setup_error_text_of([&] { open_run_files("", metrics_only); });
    return log_refused + "\n" + bind_refused;
  });
  EXPECT_EQ(after,
            "log \"" + (directory / "late.csv").string() +
                "\": cannot open it for appending: Permission denied; name a file this "
                "user may write, or give the user write access\nmetrics address \"127.0.0.1:" +
                std::to_string(port) +
                "\": cannot listen there: Permission denied; name a free port, or an "
                "address of this machine");
  std::filesystem::remove_all(directory);
}

// With the memory locked for the real-time mode, a user without CAP_IPC_LOCK could map nothing
// more beyond RLIMIT_MEMLOCK, not even a thread's stack: the drop refuses before it gives root
// up and names the limit, where the run used to fail later at "signal thread: cannot start".
TEST(PrivilegeDrop, WithTheMemoryLockedALimitedMemlockIsNamedBeforeRootIsGivenUp) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the raw-port sensor gives root up";
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer's shadow memory is not to be locked by the real-time mode";
#endif
  const std::string said = in_child([]() -> std::string {
    ::setenv("SUDO_UID", "65534", 1);
    ::setenv("SUDO_GID", "65534", 1);
    RealtimeSetting realtime;
    realtime.on = true;
    const std::string taken = setup_error_text_of([&] { apply_realtime_setting(realtime); });
    if (taken != "(no error)") return "skip: " + taken;
    const rlimit limited{8U << 20U, 8U << 20U};
    if (::setrlimit(RLIMIT_MEMLOCK, &limited) != 0) return "the limit could not be lowered";
    FakeIoPortCalls calls;
    const std::string refused = setup_error_text_of([&] { IoPortSensor sensor(0x379, calls); });
    if (::geteuid() != 0) return "root was given up: " + refused;
    if (calls.granted) return "the port was not given back: " + refused;
    return refused;
  });
  if (said.starts_with("skip: ")) GTEST_SKIP() << said;
  EXPECT_EQ(said,
            "giving up root after ioperm: the real-time mode keeps the memory locked, and without "
            "root RLIMIT_MEMLOCK (8388608 bytes) would refuse the memory of every thread still to "
            "start; set it to unlimited (LimitMEMLOCK=infinity in the unit, `ulimit -l unlimited` "
            "before the start), or run without the real-time mode");
}

}  // namespace
}  // namespace kestuvan
