// The cost of the log on the refresh side: handing one record to the queue, which may never wait
// for the file (a whole refresh with the log attached is BM_RefreshLogged).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/io/fd_io.h"
#include "platform/io/owned_fd.h"
#include "platform/log/refresh_log_file.h"

namespace kestuvan {
namespace {

// /dev/null, which the log itself refuses (it keeps only regular files).
class NullOutput final : public LogOutput {
 public:
  int write_row(std::string_view row) override { return write_all(fd_.get(), row) ? 0 : EIO; }

 private:
  OwnedFd fd_{::open("/dev/null", O_WRONLY | O_CLOEXEC)};
};

// The writer writes to /dev/null: the queue never fills for a slow file, and every record is
// formatted and written as in a run.
void BM_LogRecord(benchmark::State& run) {
  RefreshLogFile log("/dev/null", std::make_unique<NullOutput>(), false);
  RefreshRecord record;
  record.kind = RefreshKind::Periodic;
  record.speed = 30.0F;
  for (auto _ : run) {
    log.record(record);
  }
  log.finish(std::chrono::seconds(10));
  run.counters["dropped"] = static_cast<double>(log.counts().dropped);
}
BENCHMARK(BM_LogRecord);

}  // namespace
}  // namespace kestuvan
