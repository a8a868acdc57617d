#include "platform/log/refresh_log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/fd_io.h"
#include "platform/log/log_row.h"
#include "platform/setting_text.h"
#include "platform/setup_error.h"

namespace kestuvan {
namespace {

// The writer looks at the queue this often when it found it empty: a row a second needs no more.
constexpr std::chrono::milliseconds IDLE_LOOK{20};
constexpr std::int64_t NANOSECONDS_PER_SECOND = 1'000'000'000;

std::string_view what_to_do(int error);

}  // namespace

LocalTime local_time(std::int64_t wall_nanoseconds) {
  const std::time_t seconds = wall_nanoseconds / NANOSECONDS_PER_SECOND;
  std::tm parts{};
  ::localtime_r(&seconds, &parts);
  LocalTime time;
  time.year = parts.tm_year + 1900;
  time.month = parts.tm_mon + 1;
  time.day = parts.tm_mday;
  time.hour = parts.tm_hour;
  time.minute = parts.tm_min;
  time.second = parts.tm_sec;
  time.millisecond = static_cast<int>(wall_nanoseconds % NANOSECONDS_PER_SECOND / 1'000'000);
  time.utc_offset_seconds = static_cast<int>(parts.tm_gmtoff);
  return time;
}

std::int64_t wall_nanoseconds_now() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * NANOSECONDS_PER_SECOND + now.tv_nsec;
}

namespace {

std::string_view what_to_do(int error) {
  switch (error) {
    case ENOENT:
      return "create the directory first, or name another file";
    case EACCES:
    case EPERM:
    case EROFS:
      return "name a file this user may write, or give the user write access";
    case EISDIR:
      return "name a file inside the directory, e.g. DIRECTORY/run.csv";
    default:
      return "name another file";
  }
}

}  // namespace

AppendedFile::AppendedFile(const std::string& path) {
  fd_ = OwnedFd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644));
  if (!fd_) {
    const int error = errno;
    throw_setup_error("log " + quoted_setting(path) + ": cannot open it for appending", error,
                      what_to_do(error));
  }
  struct stat status {};
  wants_header_ =
      ::fstat(fd_.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size == 0;
}

int AppendedFile::write_row(std::string_view row) {
  if (write_all(fd_.get(), row)) return 0;
  return errno != 0 ? errno : EIO;
}

RefreshLogFile::RefreshLogFile(std::string name, std::unique_ptr<LogOutput> output, bool header)
    : name_(std::move(name)), output_(std::move(output)), header_(header) {
  writer_ = std::thread(&RefreshLogFile::write_rows, this);
}

RefreshLogFile::~RefreshLogFile() {
  closing_.store(true, std::memory_order_release);
  if (writer_.joinable()) writer_.join();
}

void RefreshLogFile::record_at(const RefreshRecord& record,
                               std::int64_t wall_nanoseconds) noexcept {
  if (closing_.load(std::memory_order_relaxed)) return;
  const Entry entry{record, wall_nanoseconds};
  if (!queue_.push(entry)) dropped_.fetch_add(1, std::memory_order_relaxed);
}

void RefreshLogFile::write_rows() {
  std::string row;
  row.reserve(512);
  Entry entry;
  for (;;) {
    if (!queue_.pop(entry)) {
      // Closing is seen before the last look, so a record pushed before it is never left.
      if (closing_.load(std::memory_order_acquire) && queue_.empty()) {
        finished_.store(true, std::memory_order_release);
        return;
      }
      std::this_thread::sleep_for(IDLE_LOOK);
      continue;
    }
    row.clear();
    if (header_) row.append(log_header());
    append_log_row(entry.record, local_time(entry.wall_nanoseconds), row);
    const int error = output_->write_row(row);
    if (error == 0) {
      header_ = false;
      written_.fetch_add(1, std::memory_order_relaxed);
    } else {
      failed_.fetch_add(1, std::memory_order_relaxed);
      last_error_.store(error, std::memory_order_relaxed);
    }
  }
}

bool RefreshLogFile::finish(std::chrono::milliseconds patience) {
  closing_.store(true, std::memory_order_release);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!finished_.load(std::memory_order_acquire)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      late_.store(true, std::memory_order_relaxed);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The writer has returned: joining it takes no time, and no thread is left behind.
  if (writer_.joinable()) writer_.join();
  return true;
}

LogCounts RefreshLogFile::counts() const {
  return LogCounts{written_.load(), dropped_.load(), failed_.load(), last_error_.load()};
}

std::string RefreshLogFile::summary() const {
  const LogCounts now = counts();
  std::string parts;
  const auto add = [&parts](const std::string& part) {
    parts += parts.empty() ? "" : ", ";
    parts += part;
  };
  if (now.dropped != 0) {
    add(std::to_string(now.dropped) + " rows dropped (the file could not keep up)");
  }
  if (now.failed != 0) {
    add(std::to_string(now.failed) + " rows not written (" + std::strerror(now.last_error) + ")");
  }
  if (late_.load()) {
    add("the writer was still busy at the end, the last rows may be missing");
  }
  return parts.empty() ? parts : "log " + quoted_setting(name_) + ": " + parts;
}

std::unique_ptr<RefreshLogFile> open_refresh_log(const std::string& path) {
  auto file = std::make_unique<AppendedFile>(path);
  const bool header = file->wants_header();
  return std::make_unique<RefreshLogFile>(path, std::move(file), header);
}

void finish_refresh_log(void* context) {
  auto* log = static_cast<RefreshLogFile*>(context);
  log->finish(LOG_DRAIN_PATIENCE);
  const std::string line = log->summary();
  if (!line.empty()) write_all(STDERR_FILENO, "kestuvan: " + line + "\n");
}

}  // namespace kestuvan
