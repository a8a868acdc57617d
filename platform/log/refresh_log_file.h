#pragma once
// The refresh log on a file: the program thread hands each record to a bounded lock-free queue
// (record() never allocates, locks or enters the kernel; the wall-clock stamp is read through
// the vDSO), and one writer thread formats each row and writes it in one write. A full queue
// drops the record and counts it; a failed write is counted and the next row is tried again.
// Crossing threads: the queue and the counters; everything else belongs to the writer.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "console/devices.h"
#include "platform/log/log_row.h"
#include "platform/log/record_queue.h"
#include "platform/owned_fd.h"

namespace kestuvan {

inline constexpr const char* LOG_VARIABLE = "KESTUVAN_LOG";
// How long the way out waits for the writer to empty the queue.
inline constexpr std::chrono::milliseconds LOG_DRAIN_PATIENCE{2000};

// Where the writer puts its rows, one call per row.
class LogOutput {
 public:
  virtual ~LogOutput() = default;
  // 0 when the whole row was written, otherwise the errno of the failure.
  virtual int write_row(std::string_view row) = 0;
};

// A file opened for appending; a new or empty file, or a device, is given the header first.
class AppendedFile final : public LogOutput {
 public:
  // SetupError when `path` cannot be opened for appending (no directory, no permission, a
  // directory).
  explicit AppendedFile(const std::string& path);
  int write_row(std::string_view row) override;
  bool wants_header() const { return wants_header_; }

 private:
  OwnedFd fd_;
  bool wants_header_ = false;
};

struct LogCounts {
  std::uint64_t written = 0;
  std::uint64_t dropped = 0;  // the queue was full
  std::uint64_t failed = 0;   // the write failed
  int last_error = 0;         // errno of the latest failed write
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

  // Takes no further record and waits at most `patience` for the writer to write what waits;
  // false when it did not finish in that time. One thread only: the program's, or the way out.
  bool finish(std::chrono::milliseconds patience);
  LogCounts counts() const;
  const std::string& name() const { return name_; }
  // One line for standard error when rows were lost, e.g.
  // "log run.csv: 3 rows dropped (the file could not keep up), 2 rows not written (No space
  // left on device)"; empty when every row was written.
  std::string summary() const;

 private:
  struct Entry {
    RefreshRecord record;
    std::int64_t wall_nanoseconds = 0;
  };

  void write_rows();

  const std::string name_;
  const std::unique_ptr<LogOutput> output_;
  bool header_;  // the writer's own
  RecordQueue<Entry, QUEUE_CAPACITY> queue_;
  std::atomic<bool> closing_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> late_{false};  // the way out stopped waiting for the writer
  std::atomic<std::uint64_t> written_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<std::uint64_t> failed_{0};
  std::atomic<int> last_error_{0};
  std::thread writer_;
};

// The log named by `path`, its writer running; SetupError when the file cannot be opened.
std::unique_ptr<RefreshLogFile> open_refresh_log(const std::string& path);

// An exit step: drains the log (`context`, a RefreshLogFile) with a bounded wait and says on
// standard error what could not be written.
void finish_refresh_log(void* context);

}  // namespace kestuvan
