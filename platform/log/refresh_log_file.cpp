#include "platform/log/refresh_log_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>

#include "platform/io/setting_text.h"
#include "platform/io/setup_error.h"
#include "platform/log/log_path.h"
#include "platform/log/log_row.h"
#include "platform/process/exit_steps.h"
#include "platform/process/standard_error.h"
#include "platform/process/thread_start.h"

namespace kestuvan {
namespace {

// The writer looks at the queue this often when it found it empty: a row a second needs no more.
constexpr std::chrono::milliseconds IDLE_LOOK{20};
// How long the way out lets a row already begun be written once its patience is over.
constexpr std::chrono::milliseconds ROW_FINISH_PATIENCE{100};
constexpr std::int64_t NANOSECONDS_PER_SECOND = 1'000'000'000;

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

namespace {}  // namespace

AppendedFile::AppendedFile(std::string path, LogFileCalls& calls)
    : path_(std::move(path)), calls_(calls) {
  take(open_log_path(path_));
}

AppendedFile::AppendedFile(std::string path, OwnedFd opened, LogFileCalls& calls)
    : path_(std::move(path)), calls_(calls) {
  take(std::move(opened));
}

void AppendedFile::take(OwnedFd fd) {
  fd_ = std::move(fd);
  struct stat status {};
  const bool known = ::fstat(fd_.get(), &status) == 0;
  device_ = known ? status.st_dev : 0;
  inode_ = known ? status.st_ino : 0;
  wants_header_ = !known || status.st_size == 0;
  line_open_ = false;
}

bool AppendedFile::follow_path(bool reopen, std::string& notice) {
  if (!reopen) {
    struct stat open_file {};
    struct stat at_path {};
    const bool still_there = ::fstat(fd_.get(), &open_file) == 0 && open_file.st_nlink > 0 &&
                             ::lstat(path_.c_str(), &at_path) == 0 && at_path.st_dev == device_ &&
                             at_path.st_ino == inode_;
    if (still_there) return false;
  }
  try {
    take(open_log_path(path_));
  } catch (const SetupError& failure) {
    if (!reopen_failing_) {
      notice = std::string(failure.what()) + "; the rows go on into the file already open";
    }
    reopen_failing_ = true;
    return false;
  }
  if (!reopen) {
    notice = "log " + quoted_setting(path_) +
             ": the file was moved away or deleted; the rows go on in a new file at its path";
  }
  reopen_failing_ = false;
  return wants_header_;
}

int AppendedFile::write_row(std::string_view row) {
  if (line_open_) {
    buffer_.assign("\r\n");
    buffer_.append(row);
    row = buffer_;
  }
  // Appending, so the row begins at the end of the file as it is now.
  struct stat before {};
  const bool size_known = ::fstat(fd_.get(), &before) == 0;
  std::size_t done = 0;
  int error = 0;
  while (done < row.size()) {
    const ssize_t written = calls_.write(fd_.get(), row.data() + done, row.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      error = written < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(written);
  }
  if (error == 0) {
    line_open_ = false;
    return 0;
  }
  if (done == 0) return error;
  if (size_known && calls_.truncate(fd_.get(), before.st_size) == 0) return error;
  line_open_ = true;
  left_in_part_.fetch_add(1, std::memory_order_relaxed);
  return error;
}

RefreshLogFile::RefreshLogFile(std::string name, std::unique_ptr<LogOutput> output, bool header)
    : name_(std::move(name)), output_(std::move(output)), header_(header) {
  writer_ = start_thread("log writer thread", OWN_THREAD_STACK, [this] { write_rows(); });
}

RefreshLogFile::~RefreshLogFile() {
  closing_.store(true, std::memory_order_release);
  writer_.join();
}

void RefreshLogFile::record_at(const RefreshRecord& record,
                               std::int64_t wall_nanoseconds) noexcept {
  if (closing_.load(std::memory_order_relaxed)) return;
  const Entry entry{record, wall_nanoseconds};
  if (!queue_.push(entry)) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // One writer: a plain load and store, no locked instruction.
  queued_.store(queued_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void RefreshLogFile::reopen() noexcept { reopen_.store(true, std::memory_order_release); }

void RefreshLogFile::say_notices_at_once(bool at_once) noexcept {
  notices_at_once_.store(at_once, std::memory_order_relaxed);
}

void RefreshLogFile::follow_path(bool reopen) {
  std::string notice;
  if (output_->follow_path(reopen, notice)) header_ = true;
  if (notice.empty()) return;
  if (notices_at_once_.load(std::memory_order_relaxed)) {
    say_on_standard_error("kestuvan: " + notice + "\n");
    return;
  }
  const std::lock_guard lock(notices_mutex_);
  held_notices_ += "kestuvan: " + notice + "\n";
}

void RefreshLogFile::write_rows() {
  std::string row;
  row.reserve(512);
  Entry entry;
  for (;;) {
    // Past the end's patience no new row is begun: the process may end at any moment, and a
    // write cut by the end of the process would leave part of a row.
    if (late_.load(std::memory_order_acquire)) return;
    // A rotation is followed at once, so the rotated file is left alone from now on.
    const bool reopen = reopen_.exchange(false, std::memory_order_acq_rel);
    if (reopen) follow_path(true);
    if (!queue_.pop(entry)) {
      // Closing is seen before the last look, so a record pushed before it is never left.
      if (closing_.load(std::memory_order_acquire) && queue_.empty()) return;
      std::this_thread::sleep_for(IDLE_LOOK);
      continue;
    }
    // Once a refresh: a file moved away or deleted is left for a new one at the path.
    if (!reopen) follow_path(false);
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
  if (writer_.join_until(std::chrono::steady_clock::now() + patience)) return true;
  late_.store(true, std::memory_order_release);
  // A row under way is let finish; a disk that does not answer is not waited for.
  writer_.join_until(std::chrono::steady_clock::now() + ROW_FINISH_PATIENCE);
  return false;
}

LogCounts RefreshLogFile::counts() const {
  return LogCounts{written_.load(),    dropped_.load(), failed_.load(),
                   last_error_.load(), queued_.load(),  output_->rows_left_in_part()};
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
  if (now.left_in_part != 0) {
    add(std::to_string(now.left_in_part) +
        " of them left in part in the file, which could not be cut back (each is followed by"
        " a line end)");
  }
  if (late_.load()) {
    const std::uint64_t handled = now.written + now.failed;
    const std::uint64_t waiting = now.queued > handled ? now.queued - handled : 0;
    add("the writer was still busy at the end: " + std::to_string(waiting) +
        " rows still queued were not written");
  }
  return parts.empty() ? parts : "log " + quoted_setting(name_) + ": " + parts;
}

std::string RefreshLogFile::held_notices() const {
  const std::lock_guard lock(notices_mutex_);
  return held_notices_;
}

std::unique_ptr<RefreshLogFile> open_refresh_log(const std::string& path, LogFileCalls& calls) {
  return open_refresh_log(path, open_log_path(path), calls);
}

std::unique_ptr<RefreshLogFile> open_refresh_log(const std::string& path, OwnedFd opened,
                                                 LogFileCalls& calls) {
  auto file = std::make_unique<AppendedFile>(path, std::move(opened), calls);
  const bool header = file->wants_header();
  return std::make_unique<RefreshLogFile>(path, std::move(file), header);
}

void reopen_refresh_log(void* context) {
  if (context != nullptr) static_cast<RefreshLogFile*>(context)->reopen();
}

void finish_refresh_log(void* context) {
  auto* log = static_cast<RefreshLogFile*>(context);
  // Counted from the moment the end was asked, as every wait of the way out.
  const auto left = end_deadline(LOG_DRAIN_PATIENCE) - std::chrono::steady_clock::now();
  log->finish(std::max(std::chrono::milliseconds(0),
                       std::chrono::duration_cast<std::chrono::milliseconds>(left)));
  const std::string notices = log->held_notices();
  if (!notices.empty()) say_on_standard_error(notices);
  const std::string line = log->summary();
  if (!line.empty()) say_on_standard_error("kestuvan: " + line + "\n");
}

}  // namespace kestuvan
