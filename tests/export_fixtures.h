#pragma once
// Fixtures for the exports' tests: a temporary directory, a free loopback port, the program run
// with its standard output and error in a file, a mosquitto broker of the test's own and a
// subscriber.

#include <mosquitto.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/launcher.h"
#include "tests/test_files.h"

namespace kestuvan::testing {

using namespace std::chrono_literals;

inline constexpr const char* MOSQUITTO = "/usr/sbin/mosquitto";

// Waits until `done` holds, for what nothing announces to the test (a server's answer, a port
// that opens, a file the program writes; a broker's messages wake Subscriber::wait_until):
// looked at again every RECHECK_MILLISECONDS; false at the limit.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::steady_clock::duration limit = PATIENCE) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(RECHECK_MILLISECONDS));
  }
  return true;
}

inline int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

inline bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// A program with standard input /dev/null and its standard output and error in a file.
struct Child {
  std::filesystem::path errors;
  RunningProgram program;
  pid_t pid = program.pid();

  Child(const std::vector<std::string>& command,
        const std::vector<std::pair<std::string, std::string>>& environment,
        std::filesystem::path errors_file)
      : errors(std::move(errors_file)), program(launch(command, environment, errors)) {}

  // The exit status as a shell shows it (128 + N for signal N), or -1 when it does not end.
  int wait(std::chrono::steady_clock::duration limit = PATIENCE) {
    return program.wait_for_end(limit).status();
  }
  int end(int signal) {
    program.signal(signal);
    return wait();
  }
  std::string said() const { return file_text(errors); }
  // Until `done` holds; false when the program ended first.
  bool wait_until(const std::function<bool()>& done) { return program.wait_until(done); }

 private:
  static Launch launch(const std::vector<std::string>& command,
                       const std::vector<std::pair<std::string, std::string>>& environment,
                       const std::filesystem::path& errors) {
    Launch launch;
    launch.command = command;
    launch.environment = environment;
    launch.output = Stream::file(errors.string());
    launch.errors = Stream::output();
    return launch;
  }
};

inline std::vector<std::string> kestuvan_command(std::vector<std::string> options) {
  std::vector<std::string> command{KESTUVAN_BINARY,
                                   "--display",
                                   "none",
                                   "--divisions",
                                   "4",
                                   "--sensor",
                                   "simulated:rpm=30,marks=2,reverse=2"};
  command.insert(command.end(), options.begin(), options.end());
  return command;
}

// A mosquitto of the test's own: loopback, a free port, its storage in `directory`.
struct Broker {
  std::filesystem::path directory;
  int port = free_port();
  std::string password_file;  // empty: anonymous clients are let in
  std::string more;           // further configuration, e.g. a TLS listener
  std::unique_ptr<Child> process;

  explicit Broker(std::filesystem::path where, std::string passwords = {})
      : directory(std::move(where)), password_file(std::move(passwords)) {}

  bool start() {
    const std::filesystem::path config = directory / "mosquitto.conf";
    // As root, mosquitto would become the user mosquitto, who may not read the test's files.
    const passwd* user = ::getpwuid(::getuid());
    std::ofstream(config) << "listener " << port << " 127.0.0.1\n"
                          << "user " << (user != nullptr ? user->pw_name : "root") << "\n"
                          << "allow_anonymous " << (password_file.empty() ? "true" : "false")
                          << "\n"
                          << (password_file.empty() ? "" : "password_file " + password_file + "\n")
                          << "persistence true\npersistence_location " << directory.string()
                          << "/\n"
                          << more;
    process = std::make_unique<Child>(std::vector<std::string>{MOSQUITTO, "-c", config.string()},
                                      std::vector<std::pair<std::string, std::string>>{},
                                      directory / "broker.log");
    return eventually([this] { return accepts(port); });
  }
  // SIGTERM: the broker saves its sessions and queued messages first.
  void stop() {
    if (process) process->end(SIGTERM);
    process.reset();
  }
  ~Broker() { stop(); }
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;
};

struct Message {
  std::string topic;
  std::string payload;
  bool retained = false;
};

// A subscriber to TOPIC/#, on libmosquitto's own thread, reconnecting by itself.
class Subscriber {
 public:
  Subscriber(int port, const std::string& pattern, const char* id = nullptr,
             const char* user = nullptr, const char* password = nullptr)
      : pattern_(pattern) {
    mosquitto_lib_init();
    handle_ = mosquitto_new(id, id == nullptr, this);
    if (user != nullptr) mosquitto_username_pw_set(handle_, user, password);
    mosquitto_reconnect_delay_set(handle_, 1, 1, false);
    mosquitto_connect_callback_set(handle_, [](mosquitto* mosq, void* self, int code) {
      if (code == 0) {
        mosquitto_subscribe(mosq, nullptr, static_cast<Subscriber*>(self)->pattern_.c_str(), 1);
      }
    });
    mosquitto_subscribe_callback_set(handle_, [](mosquitto*, void* self, int, int, const int*) {
      auto* subscriber = static_cast<Subscriber*>(self);
      subscriber->subscribed_ = true;
      subscriber->tell();
    });
    mosquitto_message_callback_set(handle_, [](mosquitto*, void* self,
                                               const mosquitto_message* message) {
      auto* subscriber = static_cast<Subscriber*>(self);
      {
        const std::lock_guard lock(subscriber->mutex_);
        subscriber->messages_.push_back({message->topic,
                                         std::string(static_cast<const char*>(message->payload),
                                                     static_cast<std::size_t>(message->payloadlen)),
                                         message->retain});
      }
      subscriber->tell();
    });
    mosquitto_connect(handle_, "127.0.0.1", port, 30);
    mosquitto_loop_start(handle_);
  }
  ~Subscriber() {
    mosquitto_disconnect(handle_);
    mosquitto_loop_stop(handle_, false);
    mosquitto_destroy(handle_);
  }
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;

  bool subscribed() const { return subscribed_; }
  // Published with QoS 1, as another client of the broker would.
  void publish(const std::string& topic, const std::string& payload, bool retain = false) {
    mosquitto_publish(handle_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                      payload.data(), 1, retain);
  }
  std::vector<Message> messages() const {
    const std::lock_guard lock(mutex_);
    return messages_;
  }
  std::vector<std::string> on(const std::string& topic) const {
    std::vector<std::string> payloads;
    for (const Message& message : messages()) {
      if (message.topic == topic) payloads.push_back(message.payload);
    }
    return payloads;
  }
  // Waits until `done` holds, looked at again at each subscription and message that comes;
  // false once `limit` has passed without it.
  bool wait_until(const std::function<bool()>& done,
                  std::chrono::steady_clock::duration limit = PATIENCE) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::unique_lock lock(mutex_);
      const std::uint64_t seen = news_;
      lock.unlock();
      if (done()) return true;
      lock.lock();
      if (!changed_.wait_until(lock, deadline, [&] { return news_ != seen; })) {
        lock.unlock();
        return done();
      }
    }
  }

 private:
  void tell() {
    {
      const std::lock_guard lock(mutex_);
      ++news_;
    }
    changed_.notify_all();
  }

  const std::string pattern_;
  mosquitto* handle_ = nullptr;
  std::atomic<bool> subscribed_{false};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t news_ = 0;  // subscriptions and messages so far
  std::vector<Message> messages_;
};

// The members of a flat JSON object as text: strings without their quotes, null as "".
inline std::map<std::string, std::string> json_members(const std::string& json) {
  std::map<std::string, std::string> members;
  std::size_t at = 1;
  while (at < json.size() && json[at] == '"') {
    const std::size_t name_end = json.find('"', at + 1);
    const std::string name = json.substr(at + 1, name_end - at - 1);
    at = name_end + 2;
    std::string value;
    if (json[at] == '"') {
      const std::size_t end = json.find('"', at + 1);
      value = json.substr(at + 1, end - at - 1);
      at = end + 1;
    } else {
      const std::size_t end = json.find_first_of(",}", at);
      value = json.substr(at, end - at);
      if (value == "null") value.clear();
      at = end;
    }
    members[name] = value;
    if (json[at] == ',') ++at;
  }
  return members;
}

inline std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> found;
  std::stringstream stream(text);
  for (std::string cell; std::getline(stream, cell, separator);) found.push_back(cell);
  if (!text.empty() && text.back() == separator) found.emplace_back();
  return found;
}

// The log's rows as maps of column to cell, the header row's names as keys.
inline std::vector<std::map<std::string, std::string>> log_table(
    const std::filesystem::path& path) {
  std::string all = file_text(path);
  std::vector<std::string> lines;
  for (std::size_t from = 0, end; (end = all.find("\r\n", from)) != std::string::npos;
       from = end + 2) {
    lines.push_back(all.substr(from, end - from));
  }
  std::vector<std::map<std::string, std::string>> rows;
  if (lines.empty()) return rows;
  const std::vector<std::string> names = split(lines[0], ',');
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> cells = split(lines[i], ',');
    std::map<std::string, std::string> row;
    for (std::size_t c = 0; c < names.size() && c < cells.size(); ++c) row[names[c]] = cells[c];
    rows.push_back(row);
  }
  return rows;
}

}  // namespace kestuvan::testing
