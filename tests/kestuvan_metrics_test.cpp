// The program's Prometheus endpoint, scraped by the test and by a real Prometheus server, and
// its notifications to a service manager the test stands in for.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/un.h>

#include "platform/export/metrics_server.h"
#include "tests/export_fixtures.h"

namespace kestuvan {
namespace {

using namespace kestuvan::testing;

struct Reply {
  int status = 0;
  std::string body;
};

Reply http_get(int port, const std::string& path) {
  Reply reply;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return reply;
  }
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return reply;
  }
  std::string all;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
    all.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (all.size() > 12) reply.status = std::atoi(all.c_str() + 9);
  const std::size_t body = all.find("\r\n\r\n");
  if (body != std::string::npos) reply.body = all.substr(body + 4);
  return reply;
}

// The value of a sample line that begins with `name` and a blank, or -1 when there is none.
double sample(const std::string& page, const std::string& name) {
  const std::size_t at = page.find("\n" + name + " ");
  if (at == std::string::npos) return -1;
  return std::strtod(page.c_str() + at + name.size() + 2, nullptr);
}

class KestuvanMetrics : public ::testing::Test {
 protected:
  void start(const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    program = std::make_unique<Child>(
        kestuvan_command({"--metrics", "127.0.0.1:" + std::to_string(port)}), environment,
        directory.path / "errors");
    ASSERT_TRUE(eventually([&] {
      return sample(http_get(port, "/metrics").body, "kestuvan_refreshes_total") >= 1;
    })) << program->said();
  }
  TemporaryDirectory directory;
  int port = free_port();
  std::unique_ptr<Child> program;
};

TEST_F(KestuvanMetrics, PromtoolAcceptsThePageAndAnotherPathIs404) {
  start();
  const Reply reply = http_get(port, "/metrics");
  EXPECT_EQ(reply.status, 200);
  const auto page = directory.path / "page.txt";
  std::ofstream(page) << reply.body;
  if (std::system("command -v promtool >/dev/null") == 0) {
    EXPECT_EQ(std::system(("promtool check metrics < " + page.string()).c_str()), 0) << reply.body;
  } else {
    ADD_FAILURE() << "promtool is missing (Debian package prometheus)";
  }
  EXPECT_EQ(sample(reply.body, "kestuvan_direction"), 1);
  EXPECT_GE(sample(reply.body, "kestuvan_speed_rpm"), 0) << "the speed is there";
  EXPECT_NE(reply.body.find("kestuvan_build_info{version=\"" KESTUVAN_VERSION "\",sensor=\""),
            std::string::npos);
  for (const char* path : {"/", "/metrics/", "/other", "/metricsx"}) {
    EXPECT_EQ(http_get(port, path).status, 404) << path;
  }
  EXPECT_EQ(program->end(SIGTERM), 128 + SIGTERM);
}

// A scrape copies the figures and never holds up the refresh: a thousand in a row mark no
// interval and open no gap near the 0.25 s that would hide a pulse of this rotor.
TEST_F(KestuvanMetrics, AThousandRequestsInARowLeaveTheSamplingAsItWas) {
  start();
  double longest = 0;
  for (int i = 0; i < 1000; ++i) {
    const Reply reply = http_get(port, "/metrics");
    ASSERT_EQ(reply.status, 200);
    longest = std::max(longest, sample(reply.body, "kestuvan_longest_gap_seconds"));
  }
  const double refreshes = sample(http_get(port, "/metrics").body, "kestuvan_refreshes_total");
  ASSERT_TRUE(eventually([&] {
    return sample(http_get(port, "/metrics").body, "kestuvan_refreshes_total") > refreshes;
  }));
  const std::string page = http_get(port, "/metrics").body;
  longest = std::max(longest, sample(page, "kestuvan_longest_gap_seconds"));
  EXPECT_EQ(sample(page, "kestuvan_marked_intervals_total"), 0) << page;
  EXPECT_LT(longest, 0.1) << "the longest gap between two reads, in seconds";
  EXPECT_EQ(program->end(SIGTERM), 128 + SIGTERM);
}

TEST_F(KestuvanMetrics, ARealPrometheusScrapesTheSpeed) {
  if (!std::filesystem::exists("/usr/bin/prometheus")) {
    GTEST_SKIP() << "no /usr/bin/prometheus here (Debian package prometheus)";
  }
  start();
  const int server_port = free_port();
  const auto config = directory.path / "prometheus.yml";
  std::ofstream(config) << "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                        << "scrape_configs:\n  - job_name: kestuvan\n    static_configs:\n"
                        << "      - targets: ['127.0.0.1:" << port << "']\n";
  Child server({"/usr/bin/prometheus", "--config.file=" + config.string(),
                "--storage.tsdb.path=" + (directory.path / "data").string(),
                "--web.listen-address=127.0.0.1:" + std::to_string(server_port)},
               {}, directory.path / "prometheus.log");
  std::string answer;
  const bool found = eventually([&] {
    answer = http_get(server_port, "/api/v1/query?query=kestuvan_speed_rpm").body;
    return answer.find("\"__name__\":\"kestuvan_speed_rpm\"") != std::string::npos;
  });
  EXPECT_TRUE(found) << answer << file_text(directory.path / "prometheus.log");
  EXPECT_NE(answer.find("\"status\":\"success\""), std::string::npos) << answer;
  server.end(SIGTERM);
  EXPECT_EQ(program->end(SIGTERM), 128 + SIGTERM);
}

// Clients that connect and say nothing, as many as an attacker likes.
class IdleClients {
 public:
  explicit IdleClients(int port) : port_(port) {}
  ~IdleClients() {
    for (const pollfd& client : clients_) ::close(client.fd);
  }
  IdleClients(const IdleClients&) = delete;
  IdleClients& operator=(const IdleClients&) = delete;

  // `count` more; false when a socket cannot be had.
  bool connect(int count) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    for (int i = 0; i < count; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) return false;
      (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      clients_.push_back(pollfd{fd, POLLIN, 0});
    }
    return true;
  }
  std::size_t opened() const { return clients_.size(); }
  // Those the server has closed (an end of file or a reset); they send nothing, so nothing
  // else can make them readable.
  std::size_t closed_by_server() {
    ::poll(clients_.data(), clients_.size(), 0);
    std::size_t done = 0;
    for (const pollfd& client : clients_) done += client.revents != 0;
    return done;
  }

 private:
  int port_;
  std::vector<pollfd> clients_;
};

std::size_t open_descriptors(pid_t pid) {
  std::size_t count = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    count += entry.is_symlink() ? 1 : 0;
  }
  return count;
}

// 1,100 clients that connect and say nothing, under a descriptor limit of 1024: they used to
// take every descriptor, so that a moved log could not be reopened ("Too many open files") and
// /metrics did not answer again until they went. The server keeps to a few connections now,
// closes those beyond at once and times idle ones out.
TEST_F(KestuvanMetrics, IdleClientsLeaveTheLogItsDescriptorsAndMetricsAnswersAgain) {
  constexpr std::size_t IDLE = 1100;
  constexpr rlim_t PROGRAM_DESCRIPTORS = 1024;
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max < IDLE + 200) GTEST_SKIP() << "the test needs " << IDLE + 200 << " descriptors";
  own.rlim_cur = own.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
  // A scrape the server closes at once would otherwise end the test by SIGPIPE.
  const auto pipe_action = std::signal(SIGPIPE, SIG_IGN);
  const auto log = directory.path / "run.csv";
  std::vector<std::string> command{
      "/bin/sh", "-c",
      "ulimit -n " + std::to_string(PROGRAM_DESCRIPTORS) + " && exec \"$0\" \"$@\""};
  for (const std::string& word : kestuvan_command(
           {"--log", log.string(), "--metrics", "127.0.0.1:" + std::to_string(port)})) {
    command.push_back(word);
  }
  program = std::make_unique<Child>(command, std::vector<std::pair<std::string, std::string>>{},
                                    directory.path / "errors");
  ASSERT_TRUE(eventually([&] {
    return sample(http_get(port, "/metrics").body, "kestuvan_refreshes_total") >= 1;
  })) << program->said();

  // Before, about a thousand were taken and kept (as many as the descriptors allowed) and the
  // rest waited in the kernel's queue; now all but a few are closed as soon as they are taken.
  // In batches well within the listen queue, so that none is lost to a queue overflowing on
  // loopback (a client that then believes itself connected, and says nothing, waits for ever).
  constexpr int BATCH = 32;
  IdleClients idle(port);
  while (idle.opened() < IDLE) {
    ASSERT_TRUE(idle.connect(BATCH));
    ASSERT_TRUE(eventually([&] {
      return idle.closed_by_server() + METRICS_CONNECTIONS >= idle.opened();
    })) << idle.closed_by_server()
        << " of " << idle.opened() << " closed, " << open_descriptors(program->pid)
        << " descriptors open in the program";
  }
  const auto held = std::chrono::steady_clock::now();
  EXPECT_LT(open_descriptors(program->pid), PROGRAM_DESCRIPTORS / 2)
      << "the idle clients keep well below the limit";

  std::filesystem::rename(log, directory.path / "run.csv.1");
  EXPECT_TRUE(eventually([&] { return log_table(log).size() >= 1; }))
      << "the log reopened at its path: " << program->said();
  EXPECT_NE(program->said().find("the file was moved away or deleted"), std::string::npos)
      << program->said();

  EXPECT_TRUE(eventually([&] { return http_get(port, "/metrics").status == 200; }))
      << "/metrics answers again while the idle clients stay";
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - held).count();
  RecordProperty("seconds_until_metrics_answered_again", std::to_string(seconds));
  EXPECT_EQ(program->end(SIGTERM), 128 + SIGTERM) << program->said();
  std::signal(SIGPIPE, pipe_action);
}

// The service manager's end of NOTIFY_SOCKET: a datagram socket the test binds.
struct NotifySocket {
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  std::string path;
  std::vector<std::string> messages;
  bool bound = false;

  explicit NotifySocket(std::string where) : path(std::move(where)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~NotifySocket() { ::close(fd); }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  // Takes what has come; true once a message holds `text`.
  bool has(const std::string& text) {
    pollfd in{fd, POLLIN, 0};
    while (::poll(&in, 1, 0) > 0) {
      char buffer[4096];
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      messages.emplace_back(buffer, static_cast<std::size_t>(got));
    }
    for (const std::string& message : messages) {
      if (message.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(KestuvanMetrics, TheServiceManagerIsToldReadyStatusWatchdogAndStopping) {
  NotifySocket manager((directory.path / "notify").string());
  ASSERT_TRUE(manager.bound);
  start({{"NOTIFY_SOCKET", manager.path}, {"WATCHDOG_USEC", "5000000"}});
  EXPECT_TRUE(eventually([&] { return manager.has("READY=1"); }));
  EXPECT_TRUE(eventually([&] { return manager.has("STATUS=") && manager.has("WATCHDOG=1"); }));
  EXPECT_EQ(manager.messages.front(), "READY=1") << "ready once the measurement has started";
  bool status_seen = false;
  for (const std::string& message : manager.messages) {
    if (!message.starts_with("STATUS=")) continue;
    status_seen = true;
    EXPECT_NE(message.find(" rpm clockwise, 0 marked intervals"), std::string::npos) << message;
  }
  EXPECT_TRUE(status_seen);
  EXPECT_EQ(program->end(SIGTERM), 128 + SIGTERM);
  EXPECT_TRUE(manager.has("STOPPING=1"));
  const std::string said = program->said();
  EXPECT_TRUE(said.starts_with("kestuvan: measuring: sensor SIMULATED rotor 30 turns/min, "))
      << said;
  EXPECT_NE(said.find(", 4 divisions, log none, exports metrics http://127.0.0.1:" +
                      std::to_string(port) + "/metrics\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

TEST_F(KestuvanMetrics, NoWatchdogWhereNoneIsAskedFor) {
  NotifySocket manager((directory.path / "notify").string());
  start({{"NOTIFY_SOCKET", manager.path}});
  EXPECT_TRUE(eventually([&] { return manager.has("STATUS="); }));
  EXPECT_FALSE(manager.has("WATCHDOG=1"));
  EXPECT_EQ(program->end(SIGTERM), 128 + SIGTERM);
}

}  // namespace
}  // namespace kestuvan

namespace kestuvan {
namespace {

TEST(KestuvanExports, WithNoExportAskedForNoSocketIsOpened) {
  TemporaryDirectory directory;
  const auto log = directory.path / "run.csv";
  Child program(kestuvan_command({"--log", log.string()}), {}, directory.path / "errors");
  ASSERT_TRUE(eventually([&] { return log_table(log).size() >= 3; })) << program.said();
  std::vector<std::string> sockets;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(program.pid) + "/fd")) {
    std::error_code ignored;
    const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
    if (target.starts_with("socket:")) sockets.push_back(target);
  }
  EXPECT_TRUE(sockets.empty()) << sockets.front();
  EXPECT_EQ(program.end(SIGTERM), 128 + SIGTERM);
}

}  // namespace
}  // namespace kestuvan
