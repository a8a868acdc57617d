#include "platform/log/refresh_log_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/periodic_event.h"
#include "console/runtime_errors.h"
#include "measurement/measurement_flow.h"
#include "platform/log/log_row.h"
#include "platform/setup_error.h"
#include "test_console.h"

namespace kestuvan {
namespace {

using namespace std::chrono_literals;

constexpr auto PATIENCE = 20s;  // a deadline for a broken writer, never a measured time

class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestuvan-log-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TemporaryDirectory() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

std::string contents(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> found;
  std::size_t from = 0;
  for (std::size_t end; (end = text.find("\r\n", from)) != std::string::npos; from = end + 2) {
    found.push_back(text.substr(from, end - from));
  }
  return found;
}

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
  const std::vector<std::string> rows = lines(contents(path));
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

TEST(RefreshLogFile, AFullDiskCountsTheRowsAndTheRecordsGoOn) {
  auto log = open_refresh_log("/dev/full");
  for (int i = 0; i < 5; ++i) log->record(periodic_with_speed(1.0F));
  ASSERT_TRUE(log->finish(PATIENCE));
  const LogCounts counts = log->counts();
  EXPECT_EQ(counts.written, 0U);
  EXPECT_EQ(counts.failed, 5U);
  EXPECT_EQ(counts.last_error, ENOSPC);
  EXPECT_EQ(log->summary(), "log \"/dev/full\": 5 rows not written (No space left on device)");
}

// Holds every row until released: the file of a disk that does not answer.
class StalledOutput final : public LogOutput {
 public:
  int write_row(std::string_view /*row*/) override {
    while (!released.load()) std::this_thread::sleep_for(1ms);
    rows.fetch_add(1);
    return 0;
  }
  std::atomic<bool> released{false};
  std::atomic<int> rows{0};
};

TEST(RefreshLogFile, AStalledWriterDropsAndCountsRowsWhileRecordsNeverWait) {
  auto output = std::make_unique<StalledOutput>();
  StalledOutput& stalled = *output;
  RefreshLogFile log("stalled.csv", std::move(output), false);
  constexpr std::size_t RECORDS = RefreshLogFile::QUEUE_CAPACITY + 500;
  // Each record returns although nothing is written: the loop would go on the same way.
  for (std::size_t i = 0; i < RECORDS; ++i) log.record(periodic_with_speed(1.0F));
  EXPECT_FALSE(log.finish(1ms)) << "the writer cannot have finished";
  const std::uint64_t dropped = log.counts().dropped;
  // The writer holds one row and the queue the rest; only the row it took may have left.
  EXPECT_GE(dropped, RECORDS - RefreshLogFile::QUEUE_CAPACITY - 1);
  EXPECT_LE(dropped, RECORDS - RefreshLogFile::QUEUE_CAPACITY);
  stalled.released = true;
  EXPECT_TRUE(log.finish(PATIENCE));
  EXPECT_EQ(log.counts().written + dropped, RECORDS);
  EXPECT_EQ(static_cast<std::uint64_t>(stalled.rows.load()), log.counts().written);
  EXPECT_NE(log.summary().find(std::to_string(dropped) + " rows dropped"), std::string::npos)
      << log.summary();
}

// Every read of the port is one timer tick, so a refresh falls due every 18 reads; after
// `refreshes` of them the operator presses "f".
class TickingRotor final : public SensorPort, public KeyBoard {
 public:
  explicit TickingRotor(long refreshes) : last_read_(refreshes * 18) {}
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
  stalled.released = true;
  EXPECT_TRUE(log.finish(PATIENCE));
}

}  // namespace
}  // namespace kestuvan
