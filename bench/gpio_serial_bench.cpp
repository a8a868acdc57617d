/*
 * Times one read_status_port() call on each of two sensors, the GPIO one fed with edge events and
 * the serial one with modem lines. Substitutes stand in for the devices; each is declared before
 * its sensor and so outlives it. Set-up stays outside the timed loop, and the item count adds
 * samples per second to the report.
 */
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/ioctl.h>

#include <cstdint>

#include "bench/bench_chip.h"
#include "platform/sensors/gpio_sensor.h"
#include "platform/sensors/serial_sensor.h"
#include "tests/fake_serial_port.h"

namespace kestuvan {
namespace {

// A chip whose pulse line never stops changing: every read fills the whole ring, so the
// figure is the cost of one sample with the refills shared out over the ring.
class StreamingChip final : public BenchChip {
 public:
  int request_lines(int, gpio_v2_line_request& request) override {
    request.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return 0;
  }
  int get_values(int, gpio_v2_line_values& values) override {
    values.bits = 0;
    return 0;
  }
  long read_events(int, gpio_v2_line_event* events, std::size_t capacity) override {
    for (std::size_t i = 0; i < capacity; ++i) {
      ++seqno_;
      events[i] = gpio_v2_line_event{};
      // Odd numbers rise and even ones fall. The counter lives across calls, so the edges also
      // alternate from one refill to the next, and when it wraps from 4294967295 to 0.
      events[i].id =
          seqno_ % 2 == 1 ? GPIO_V2_LINE_EVENT_RISING_EDGE : GPIO_V2_LINE_EVENT_FALLING_EDGE;
      events[i].offset = 5;
      events[i].seqno = seqno_;
      // One line makes all the events, so its own count equals the request's.
      events[i].line_seqno = seqno_;
    }
    return static_cast<long>(capacity);
  }
  int wait_for_events(int, int, long) override { return GPIO_LINES_READY; }
  int wait_for_wake(int, long) override { return 0; }

 private:
  std::uint32_t seqno_ = 0;
};

void BM_GpioEventSample(benchmark::State& state) {
  StreamingChip chip;
  GpioSetting setting;
  setting.chip = "gpiochip0";
  setting.direction = "2";
  setting.pulse = "5";
  GpioSensor gpio(setting, chip);
  SensorPort& sensor = gpio;
  for (auto _ : state) {
    // Keeps the otherwise unused result, so the compiler cannot discard it.
    benchmark::DoNotOptimize(sensor.read_status_port());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GpioEventSample);

void BM_SerialRead(benchmark::State& state) {
  FakeSerialCalls port;
  // Only the direction's line is raised; DSR, the pulse line, starts clear.
  port.bits = TIOCM_CTS;
  SerialSetting setting;
  setting.device = port.path;
  setting.direction = ModemInput{TIOCM_CTS, false};
  setting.pulse = ModemInput{TIOCM_DSR, true};
  SerialSensor serial(setting, port);
  SensorPort& sensor = serial;
  for (auto _ : state) {
    benchmark::DoNotOptimize(sensor.read_status_port());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SerialRead);

}  // namespace
}  // namespace kestuvan
