#pragma once
// The refresh log on a file: the program thread hands each record to a bounded lock-free queue
// (record() never allocates, locks or enters the kernel; the wall-clock stamp is read through
// the vDSO), and one writer thread formats each row and writes it in one write. A full queue
// drops the record and counts it; a failed write is counted and the next row is tried again.
// Before each row the writer follows the file's path, so a log moved away, deleted or rotated
// (SIGHUP) goes on in a new file at that path, header first.
// Crossing threads: the queue, the counters, the reopen request and the notices kept for the
// end; everything else belongs to the writer.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "console/single_producer_ring.h"
#include "measurement/refresh_record.h"
#include "platform/io/owned_fd.h"
#include "platform/log/log_file_calls.h"
#include "platform/log/log_row.h"
#include "platform/process/thread_start.h"

namespace kestuvan {

// How long the way out waits for the writer to empty the queue.
inline constexpr std::chrono::milliseconds LOG_DRAIN_PATIENCE{2000};

// Where the writer puts its rows, one call per row; every call comes from the writer thread.
class LogOutput {
 public:
  virtual ~LogOutput() = default;
  // Before each row, and when a reopen is asked for: follows the path when the file was moved
  // away or deleted, or always when `reopen` is set. True when rows now go to a new or empty
  // file, which wants the header; `notice` is set to a line worth saying (a file moved away, a
  // failed reopen).
  virtual bool follow_path(bool /*reopen*/, std::string& /*notice*/) { return false; }
  // 0 when the whole row was written, otherwise the errno of the failure; the row is then
  // absent from the file, unless it could not be cut back (rows_left_in_part counts those).
  virtual int write_row(std::string_view row) = 0;
  // Any thread.
  virtual std::uint64_t rows_left_in_part() const { return 0; }
};

// A regular file opened for appending (see platform/log/log_path.h); a new or empty file is
// given the header first. A row is written whole or not at all: when a write stops short (a
// full disk, a file size limit), the file is cut back to where the row began; when even that
// fails, the next row starts on a line of its own.
class AppendedFile final : public LogOutput {
 public:
  // SetupError when `path` cannot be opened or is refused.
  explicit AppendedFile(std::string path, LogFileCalls& calls = linux_log_file_calls());
  // On `opened`, the file open_log_path gave for `path`.
  AppendedFile(std::string path, OwnedFd opened, LogFileCalls& calls = linux_log_file_calls());
  bool wants_header() const { return wants_header_; }
  bool follow_path(bool reopen, std::string& notice) override;
  int write_row(std::string_view row) override;
  std::uint64_t rows_left_in_part() const override { return left_in_part_.load(); }

 private:
  void take(OwnedFd fd);

  const std::string path_;
  LogFileCalls& calls_;
  OwnedFd fd_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool wants_header_ = false;
  bool line_open_ = false;       // a row was left in part: the next starts with a line end
  bool reopen_failing_ = false;  // said once, until a reopen succeeds
  std::string buffer_;
  std::atomic<std::uint64_t> left_in_part_{0};
};

struct LogCounts {
  std::uint64_t written = 0;
  std::uint64_t dropped = 0;       // the queue was full
  std::uint64_t failed = 0;        // the write failed
  int last_error = 0;              // errno of the latest failed write
  std::uint64_t queued = 0;        // taken into the queue
  std::uint64_t left_in_part = 0;  // failed rows of which a part stayed in the file
};

// The wall-clock time now, read through the vDSO (no system call), and its local form.
std::int64_t wall_nanoseconds_now() noexcept;
LocalTime local_time(std::int64_t wall_nanoseconds);

// A taker of refresh records that is handed the refresh's wall-clock stamp, so that every
// taker of one refresh (the log, the exports) carries the same time.
class StampedRefreshLog : public RefreshLog {
 public:
  virtual void record_at(const RefreshRecord& record, std::int64_t wall_nanoseconds) noexcept = 0;
  void record(const RefreshRecord& record) noexcept final {
    record_at(record, wall_nanoseconds_now());
  }
};

class RefreshLogFile final : public StampedRefreshLog {
 public:
  static constexpr std::size_t QUEUE_CAPACITY = 1024;

  // Starts the writer; `header` is written before the first row.
  RefreshLogFile(std::string name, std::unique_ptr<LogOutput> output, bool header);
  // Finishes (waiting as long as the writer needs) and ends the writer.
  ~RefreshLogFile() override;
  RefreshLogFile(const RefreshLogFile&) = delete;
  RefreshLogFile& operator=(const RefreshLogFile&) = delete;

  // Program thread only.
  void record_at(const RefreshRecord& record, std::int64_t wall_nanoseconds) noexcept override;

  // Any thread (the signal thread on SIGHUP): the writer closes the file and opens its path
  // again before the next row, so no row is split between the two files.
  void reopen() noexcept;
  // What the writer has to say during the run (a file moved away) goes to standard error at
  // once when set, else it is kept and said by finish_refresh_log after the screen is given
  // back. Set before the first row.
  void say_notices_at_once(bool at_once) noexcept;

  // Takes no further record and waits at most `patience` for the writer to write what waits;
  // false when it did not finish in that time. One thread only: the program's, or the way out.
  bool finish(std::chrono::milliseconds patience);
  LogCounts counts() const;
  const std::string& name() const { return name_; }
  // One line for standard error when rows were lost, e.g.
  // "log run.csv: 3 rows dropped (the file could not keep up), 2 rows not written (No space
  // left on device)"; empty when every row was written.
  std::string summary() const;
  // The notices kept for the end, each a line with its newline; empty when none.
  std::string held_notices() const;

 private:
  struct Entry {
    RefreshRecord record;
    std::int64_t wall_nanoseconds = 0;
  };

  void write_rows();
  void follow_path(bool reopen);

  const std::string name_;
  const std::unique_ptr<LogOutput> output_;
  bool header_;  // the writer's own
  SingleProducerRing<Entry, QUEUE_CAPACITY> queue_;
  std::atomic<bool> closing_{false};
  std::atomic<bool> late_{false};  // the way out stopped waiting for the writer
  std::atomic<std::uint64_t> written_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<std::uint64_t> failed_{0};
  std::atomic<int> last_error_{0};
  std::atomic<std::uint64_t> queued_{0};  // written by the program thread only
  std::atomic<bool> reopen_{false};
  std::atomic<bool> notices_at_once_{false};
  mutable std::mutex notices_mutex_;
  std::string held_notices_;
  StartedThread writer_;
};

// The log named by `path`, its writer running; SetupError when the file cannot be opened.
std::unique_ptr<RefreshLogFile> open_refresh_log(const std::string& path,
                                                 LogFileCalls& calls = linux_log_file_calls());
// The same on `opened`, what open_log_path gave for `path` earlier (before root was given up).
std::unique_ptr<RefreshLogFile> open_refresh_log(const std::string& path, OwnedFd opened,
                                                 LogFileCalls& calls = linux_log_file_calls());

// SIGHUP's action with nobody watching: the log (`context`, a RefreshLogFile, or nullptr for
// no log) is reopened before its next row.
void reopen_refresh_log(void* context);

// An exit step: drains the log (`context`, a RefreshLogFile) with a bounded wait and says on
// standard error the notices kept for the end and what could not be written.
void finish_refresh_log(void* context);

}  // namespace kestuvan
