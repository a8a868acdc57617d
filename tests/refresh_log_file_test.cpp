#include "platform/log/refresh_log_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/periodic_event.h"
#include "console/runtime_errors.h"
#include "measurement/refresh_period.h"
#include "platform/io/setup_error.h"
#include "platform/log/log_file_calls.h"
#include "platform/log/log_row.h"
#include "program/measurement_flow.h"
#include "test_console.h"
#include "tests/test_files.h"

namespace kestuvan {
namespace {

using namespace std::chrono_literals;

constexpr auto PATIENCE = 20s;  // a deadline for a broken writer, never a measured time

using testing::crlf_rows;
using testing::file_text;
using testing::TemporaryDirectory;

RefreshRecord periodic_with_speed(float speed) {
  RefreshRecord record;
  record.kind = RefreshKind::Periodic;
  record.divisions = 4;
  record.speed = speed;
  return record;
}

TEST(RefreshLogFile, RowsAfterOneHeaderAndAnExistingFileAppendedTo) {
  TemporaryDirectory directory;
  const std::string path = (directory.path / "run.csv").string();
  for (int run = 0; run < 2; ++run) {
    auto log = open_refresh_log(path);
    RefreshRecord start;
    start.kind = RefreshKind::Start;
    start.divisions = 4;
    log->record(start);
    log->record(periodic_with_speed(15.0F + static_cast<float>(run)));
    ASSERT_TRUE(log->finish(PATIENCE));
    EXPECT_EQ(log->counts().written, 2U);
    EXPECT_EQ(log->summary(), "");
  }
  const std::vector<std::string> rows = crlf_rows(file_text(path));
  ASSERT_EQ(rows.size(), 5U);
  EXPECT_EQ(rows[0] + "\r\n", log_header());
  EXPECT_NE(rows[1].find(",start,4,"), std::string::npos) << rows[1];
  EXPECT_NE(rows[2].find(",periodic,4,clockwise,15,"), std::string::npos) << rows[2];
  EXPECT_NE(rows[3].find(",start,4,"), std::string::npos) << "appended, no second header";
  EXPECT_NE(rows[4].find(",periodic,4,clockwise,16,"), std::string::npos) << rows[4];
}

TEST(RefreshLogFile, PathsThatCannotBeAppendedToAreSetUpFailures) {
  TemporaryDirectory directory;
  struct Case {
    std::string path;
    const char* cause;
  };
  const Case cases[] = {
      {(directory.path / "missing" / "run.csv").string(), "No such file or directory"},
      {directory.path.string(), "Is a directory"},
  };
  for (const Case& c : cases) {
    try {
      open_refresh_log(c.path);
      ADD_FAILURE() << c.path << " opened";
    } catch (const SetupError& failure) {
      const std::string text = failure.what();
      EXPECT_NE(text.find("cannot open it for appending"), std::string::npos) << text;
      EXPECT_NE(text.find(c.cause), std::string::npos) << text;
    }
  }
}

// A disk with `room` bytes left: a write at the edge stops short, the next one fails with
// ENOSPC; cutting the file back frees the room again, unless the disk refuses that too.
class FillingDisk final : public LogFileCalls {
 public:
  ssize_t write(int fd, const void* bytes, std::size_t size) override {
    if (room.load() == 0) {
      errno = ENOSPC;
      return -1;
    }
    const std::size_t taken = std::min(size, room.load());
    const ssize_t written = ::write(fd, bytes, taken);
    if (written > 0) room -= static_cast<std::size_t>(written);
    return written;
  }
  int truncate(int fd, off_t length) override {
    if (!cut_back_works) {
      errno = EIO;
      return -1;
    }
    struct stat status {};
    ::fstat(fd, &status);
    room += static_cast<std::size_t>(status.st_size - length);
    return ::ftruncate(fd, length);
  }
  std::atomic<std::size_t> room{0};
  std::atomic<bool> cut_back_works{true};
};

// Records one row at a time, each written before the next is handed over.
void record_and_wait(RefreshLogFile& log, const RefreshRecord& record) {
  const LogCounts before = log.counts();
  log.record(record);
  const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  while (std::chrono::steady_clock::now() < deadline) {
    const LogCounts now = log.counts();
    if (now.written + now.failed > before.written + before.failed) return;
    std::this_thread::sleep_for(1ms);
  }
  ADD_FAILURE() << "the writer took no row";
}

TEST(RefreshLogFile, AFullDiskCountsTheRowsAndTheRecordsGoOn) {
  TemporaryDirectory directory;
  const std::string path = (directory.path / "run.csv").string();
  FillingDisk disk;
  auto log = open_refresh_log(path, disk);
  for (int i = 0; i < 5; ++i) log->record(periodic_with_speed(1.0F));
  ASSERT_TRUE(log->finish(PATIENCE));
  const LogCounts counts = log->counts();
  EXPECT_EQ(counts.written, 0U);
  EXPECT_EQ(counts.failed, 5U);
  EXPECT_EQ(counts.last_error, ENOSPC);
  EXPECT_EQ(log->summary(), "log \"" + path + "\": 5 rows not written (No space left on device)");
  EXPECT_EQ(file_text(path), "");
}

// The fault: a short write followed by ENOSPC left half a row, and the next row glued to it.
TEST(RefreshLogFile, AShortWriteThenAFailureLeavesOnlyWholeRows) {
  struct Case {
    const char* name;
    bool cut_back_works;
    std::size_t rows_in_part;
  };
  const Case cases[] = {{"cut back", true, 0}, {"cut back refused", false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryDirectory directory;
    const std::string path = (directory.path / "run.csv").string();
    FillingDisk disk;
    std::string first_row;
    append_log_row(periodic_with_speed(1.0F), LocalTime{}, first_row);
    // The header, the first row and half of the second fit.
    disk.room = log_header().size() + first_row.size() + first_row.size() / 2;
    disk.cut_back_works = c.cut_back_works;
    auto log = open_refresh_log(path, disk);
    for (int i = 0; i < 3; ++i) record_and_wait(*log, periodic_with_speed(1.0F));
    disk.room = 1 << 20;  // room made on the disk: the rows go on
    for (int i = 0; i < 2; ++i) record_and_wait(*log, periodic_with_speed(2.0F));
    ASSERT_TRUE(log->finish(PATIENCE));

    const LogCounts counts = log->counts();
    EXPECT_EQ(counts.written, 3U);
    EXPECT_EQ(counts.failed, 2U);
    EXPECT_EQ(counts.left_in_part, c.rows_in_part);
    const std::string text = file_text(path);
    ASSERT_EQ(text.substr(text.size() - 2), "\r\n") << "the file ends with a whole line";
    const std::vector<std::string> rows = crlf_rows(text);
    ASSERT_EQ(rows.size(), 4U + c.rows_in_part);
    EXPECT_EQ(rows[0] + "\r\n", log_header());
    std::size_t whole = 0;
    for (std::size_t i = 1; i < rows.size(); ++i) {
      const std::size_t commas =
          static_cast<std::size_t>(std::count(rows[i].begin(), rows[i].end(), ','));
      if (commas == log_columns().size() - 1) {
        ++whole;
      } else {
        EXPECT_EQ(i, 2U) << "only the row cut short may be in part: " << rows[i];
        EXPECT_LT(commas, log_columns().size() - 1) << "no row glued to another: " << rows[i];
      }
    }
    EXPECT_EQ(whole, 3U);
    const std::string summary = log->summary();
    EXPECT_NE(summary.find("2 rows not written (No space left on device)"), std::string::npos)
        << summary;
    EXPECT_EQ(summary.find("left in part") != std::string::npos, c.rows_in_part != 0) << summary;
  }
}

// With a terminal's screen shown, the switch to a new file waits for the end to be said.
TEST(RefreshLogFile, AMovedLogIsFollowedAndTheNoticeKeptForTheEnd) {
  TemporaryDirectory directory;
  const std::string path = (directory.path / "run.csv").string();
  auto log = open_refresh_log(path);
  record_and_wait(*log, periodic_with_speed(1.0F));
  std::filesystem::rename(path, directory.path / "old.csv");
  record_and_wait(*log, periodic_with_speed(2.0F));
  record_and_wait(*log, periodic_with_speed(3.0F));
  ASSERT_TRUE(log->finish(PATIENCE));
  EXPECT_EQ(crlf_rows(file_text(directory.path / "old.csv")).size(), 2U);
  const std::vector<std::string> rows = crlf_rows(file_text(path));
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[0] + "\r\n", log_header());
  EXPECT_EQ(log->held_notices(), "kestuvan: log \"" + path +
                                     "\": the file was moved away or deleted; the rows go on in "
                                     "a new file at its path\n")
      << "said once";
  EXPECT_EQ(log->summary(), "");
}

// Holds every row until released: the file of a disk that does not answer.
class StalledOutput final : public LogOutput {
 public:
  int write_row(std::string_view /*row*/) override {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    rows.fetch_add(1);
    return 0;
  }
  // True once the writer has begun a row, false if it has not by `limit`.
  bool wait_for_entry(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return entered_; });
  }
  void release() {
    {
      const std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  std::atomic<int> rows{0};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

TEST(RefreshLogFile, AStalledWriterDropsAndCountsRowsWhileRecordsNeverWait) {
  auto output = std::make_unique<StalledOutput>();
  StalledOutput& stalled = *output;
  RefreshLogFile log("stalled.csv", std::move(output), false);
  constexpr std::size_t RECORDS = RefreshLogFile::QUEUE_CAPACITY + 500;
  // Each record returns although nothing is written: the loop would go on the same way.
  for (std::size_t i = 0; i < RECORDS; ++i) log.record(periodic_with_speed(1.0F));
  // The writer has begun its first row before the end comes.
  ASSERT_TRUE(stalled.wait_for_entry(PATIENCE));
  EXPECT_FALSE(log.finish(1ms)) << "the writer cannot have finished";
  const std::uint64_t dropped = log.counts().dropped;
  // The writer holds one row and the queue the rest; only the row it took may have left.
  EXPECT_GE(dropped, RECORDS - RefreshLogFile::QUEUE_CAPACITY - 1);
  EXPECT_LE(dropped, RECORDS - RefreshLogFile::QUEUE_CAPACITY);
  // The fault: "the last rows may be missing", without the count the program knows.
  EXPECT_NE(
      log.summary().find("the writer was still busy at the end: " +
                         std::to_string(RECORDS - dropped) + " rows still queued were not written"),
      std::string::npos)
      << log.summary();
  // The row under way is let finish, and none is begun after it: the process may end at any
  // moment past the patience, and a write cut by its end would leave part of a row.
  stalled.release();
  EXPECT_TRUE(log.finish(PATIENCE));
  EXPECT_EQ(stalled.rows.load(), 1);
  EXPECT_EQ(log.counts().written, 1U);
  EXPECT_NE(log.summary().find(std::to_string(dropped) + " rows dropped"), std::string::npos)
      << log.summary();
}

// Every read of the port is one timer tick, so a refresh falls due every REFRESH_TICKS reads;
// after `refreshes` of them the operator presses "f".
class TickingRotor final : public SensorPort, public Keyboard {
 public:
  explicit TickingRotor(long refreshes) : last_read_(refreshes * REFRESH_TICKS) {}
  std::uint8_t read_status_port() override {
    on_timer_tick(*event);
    ++reads;
    return (reads / 3) % 2 == 0 ? 7 : 23;
  }
  bool poll(PcKey& key) override {
    if (reads < last_read_) return false;
    key = PcKey{'f', 0};
    return true;
  }
  PcKey wait() override { return typed_[typed_next_++ % 2]; }
  std::size_t waiting() override { return 0; }
  void flush() override {}

  PeriodicEvent* event = nullptr;
  long reads = 0;

 private:
  const long last_read_;
  const PcKey typed_[2] = {PcKey{'4', 0}, PcKey{'\r', 0}};
  int typed_next_ = 0;
};

TEST(RefreshLogFile, AStalledWriterLeavesTheMeasurementRunning) {
  auto output = std::make_unique<StalledOutput>();
  StalledOutput& stalled = *output;
  RefreshLogFile log("stalled.csv", std::move(output), false);
  constexpr long REFRESHES = 3 * RefreshLogFile::QUEUE_CAPACITY;
  testing::TestConsole rig;
  TickingRotor rotor(REFRESHES);
  Console console{Devices{rotor, rig.display, rotor, rig.system, rig.clock, rig.ticks}};
  console.devices.log = &log;
  rotor.event = &console.event;
  start_services(console);
  EXPECT_EQ(testing::exit_code_of([&] { run_measurement(console); }), 0)
      << "every refresh ran and the last one took the f";
  EXPECT_GE(log.counts().dropped,
            static_cast<std::uint64_t>(REFRESHES) - RefreshLogFile::QUEUE_CAPACITY - 1);
  stalled.release();
  EXPECT_TRUE(log.finish(PATIENCE));
}

}  // namespace
}  // namespace kestuvan
