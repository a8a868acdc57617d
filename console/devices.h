#pragma once
// The host services the console services rest on. The logic sees only these
// interfaces; platform/ implements them on Linux and as substitutes for tests.

#include <cstddef>
#include <cstdint>
#include <span>

namespace kestuvan {

struct PeriodicEvent;
struct ScreenGrid;

// One key press as the PC keyboard delivers it.
struct PcKey {
  std::uint8_t character = 0;  // 0 for an extended key and for Ctrl+Break
  std::uint8_t scan = 0;       // PC scan code; 0 with character 0 is Ctrl+Break

  friend bool operator==(const PcKey&, const PcKey&) = default;
};

// Polled: every read is a snapshot, so a gap between reads may hide changes (the gap rule).
// Queued: the kernel queues every edge with a sequence number, which says what was lost.
// Counted: an interrupt counts every change, which says what was lost.
// Clocked: every sample comes on the source's own clock (a logic analyzer's crystal, a
// recording's time base), so nothing is lost between two samples; the source says what it
// could not cover (SourceTimeline) and its edges' times are that clock's.
// Untimed: the reads are the samples themselves (a script), with no time of their own: nothing
// can fall between two of them, and no speed can be taken from when they came.
enum class SampleKind : std::uint8_t { Polled, Queued, Counted, Clocked, Untimed };

inline constexpr std::int64_t NO_EDGE_TIME = -1;

// What a Clocked source has delivered, on its own clock, since it was opened.
struct SourceTimeline {
  std::int64_t now_ns = NO_EDGE_TIME;  // its latest edge or tick handed to the pass
  std::uint64_t samples = 0;           // samples it delivered, changed or not
  std::int64_t lost_ns = 0;            // its time that no sample covered (a stream that ended)
  double samples_per_second = 0.0;     // its own rate
};

// What the source knows of its failed reads: a failed read is never a sample.
struct SensorFault {
  std::uint64_t failed_reads = 0;  // since the source was opened
  int error_number = 0;            // errno of the latest failure, 0 for none
  bool device_gone = false;        // the device will not come back (ENODEV, ENXIO, EIO on USB)
};

// The parallel port's status register (or a substitute source of the same byte).
class SensorPort {
 public:
  virtual ~SensorPort() = default;
  virtual std::uint8_t read_status_port() = 0;
  // Level changes the source itself knows it could not deliver since it was opened (a kernel
  // buffer that overflowed, an edge too fast to be seen); read beside the pass, never in it.
  virtual std::uint64_t known_losses() { return 0; }
  // How the source's promise about level changes is kept, and so which rule marks a loss.
  virtual SampleKind sample_kind() const { return SampleKind::Polled; }
  // Monotonic time in nanoseconds of the edge the latest read delivered, where the source
  // itself knows it (a kernel edge timestamp); NO_EDGE_TIME where it does not. Asked only at
  // a pass that saw a change.
  virtual std::int64_t delivered_edge_time_ns() { return NO_EDGE_TIME; }
  // Reads that failed since the source was opened; read beside the pass, never in it.
  virtual SensorFault fault() { return {}; }
  // A Clocked source's delivery on its own clock; read beside the pass, never in it.
  virtual SourceTimeline source_timeline() { return {}; }
};

// The display hardware behind the character grid of the screen.
class DisplayDevice {
 public:
  virtual ~DisplayDevice() = default;
  // Show the 640 x 480 16-colour grid; false when this display cannot.
  virtual bool enter_graphics_mode(const ScreenGrid& grid) = 0;
  // Give the display back as it was found at start.
  virtual void restore_start_mode() = 0;
  // Console output while the display found at start is still shown.
  virtual void write_start_console(std::span<const std::uint8_t> bytes) = 0;
  // The console bell.
  virtual void beep() = 0;
};

// The keyboard's type-ahead buffer.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Take the next waiting key; false at once when none is waiting.
  virtual bool poll(PcKey& key) = 0;
  // Take the next key, waiting for one.
  virtual PcKey wait() = 0;
  // The same, but false when no key can come any more (the input it reads has ended).
  virtual bool wait_for(PcKey& key) {
    key = wait();
    return true;
  }
  virtual std::size_t waiting() = 0;
  virtual void flush() = 0;
  // False when no key can ever come (no terminal or window to type in): nothing waits then.
  virtual bool can_deliver() { return true; }
};

inline constexpr int END_OF_INPUT = -1;  // redirected standard input has ended
inline constexpr int NO_INPUT_YET = -2;  // nothing to read now (only without waiting)

enum class InputWait : std::uint8_t { Wait, NoWait };

// Standard input and output, the process and the system's break handling.
class SystemConsole {
 public:
  virtual ~SystemConsole() = default;
  virtual bool input_is_console() = 0;
  virtual bool output_is_console() = 0;
  // Ctrl+C and Ctrl+Break stop ending the process; they arrive as keys.
  virtual void take_break_keys() = 0;
  virtual bool break_checking() = 0;
  virtual void set_break_checking(bool on) = 0;
  // One byte of redirected standard input, END_OF_INPUT, or NO_INPUT_YET.
  virtual int read_input_byte(InputWait wait) = 0;
  // Bytes for redirected standard output.
  virtual void write_output(std::span<const std::uint8_t> bytes) = 0;
  [[noreturn]] virtual void exit_process(int code) = 0;
};

struct TimeOfDay {
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  int hundredths = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimeOfDay time_of_day() = 0;
  // Seconds from an arbitrary origin; never jumps with the time of day.
  virtual double monotonic_seconds() = 0;
};

// Counts timer ticks on its own and runs on_timer_tick for each of them.
class TickSource {
 public:
  virtual ~TickSource() = default;
  virtual void install(PeriodicEvent& event) = 0;
  virtual void remove() = 0;
};

}  // namespace kestuvan
