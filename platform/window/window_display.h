#pragma once
// The screen and keyboard of the program as an SDL2 window: the character grid is drawn into a
// 640 x 480 picture scaled by a whole factor, and the window's keys fill the type-ahead buffer.
// A presenter thread owns everything SDL; the program's thread only touches the key ring and a
// few atomics, and opening and closing hold session_mutex_, as the signal thread closes the
// window before an ending signal ends the process. The window's close button does nothing:
// the program ends with "f" at a refresh, or Ctrl+C / Ctrl+Break at the prompt, as on the PC.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "console/devices.h"
#include "platform/keys/type_ahead_buffer.h"
#include "platform/process/process_signals.h"
#include "platform/process/thread_start.h"
#include "platform/text/title_source.h"

namespace kestuvan {

enum class WindowMode : std::uint8_t { Windowed, Fullscreen };

// What the presenter last put on the screen, read back in output pixels (the test hook).
struct PresentedFrame {
  int width = 0;  // the picture, at (x, y) in an output of output_width x output_height
  int height = 0;
  int x = 0;
  int y = 0;
  int output_width = 0;  // what the window really gave, measured after it was made and resized
  int output_height = 0;
  std::vector<std::uint32_t> pixels;  // ARGB8888, row by row
  std::string title;                  // the window's title as SDL holds it
};

// The presenter's time for frame pacing and the bell's flash; tests hold it still.
using PresenterTime = std::function<std::chrono::steady_clock::time_point()>;

class WindowDisplay : public DisplayDevice, public Keyboard, public SignalListener {
 public:
  WindowDisplay(
      std::string title, WindowMode mode,
      PresenterTime now = [] { return std::chrono::steady_clock::now(); });
  ~WindowDisplay() override;
  WindowDisplay(const WindowDisplay&) = delete;
  WindowDisplay& operator=(const WindowDisplay&) = delete;

  // False when SDL cannot open the window (see setup_failure). While the window is shown a second
  // call changes nothing and keeps showing the first grid.
  bool enter_graphics_mode(const ScreenGrid& grid) override;
  void restore_start_mode() override;
  void write_start_console(std::span<const std::uint8_t> bytes) override;
  // The picture flashes in inverted colours for BELL_FLASH_MILLISECONDS; with no window shown, the
  // terminal the program was started from gets its bell.
  void beep() override;

  bool poll(PcKey& key) override;
  // Waits for the next key of the window; with no window shown no key ever comes.
  PcKey wait() override;
  std::size_t waiting() override;
  void flush() override;
  // While the window is open; without it no key can come.
  bool can_deliver() override;

  void give_back_for_end() override;
  void give_back_for_stop() override;
  void continued() override;
  void resized() override;

  // Why the last enter_graphics_mode failed (SDL's own text), empty after a success.
  const std::string& setup_failure() const { return setup_failure_; }
  // Also say why on standard error when no window can be opened: the program's own report
  // names only the failed operation.
  void explain_failures_on_stderr() { explain_failures_ = true; }

  // Test hooks. The presenter first takes every SDL event queued before the call, then draws the
  // grid as it stands and reads the frame back before presenting it; empty without a window.
  PresentedFrame read_presented_frame();
  std::uint32_t flashes() const { return flash_requests_.load(std::memory_order_relaxed); }

  // The title follows `source`; set before enter_graphics_mode.
  void show_title_from(const TitleSource& source) { titles_ = &source; }

  static constexpr int FRAME_MILLISECONDS = 16;
  static constexpr int BELL_FLASH_MILLISECONDS = 100;

 private:
  class Presenter;

  void run_presenter(std::promise<bool> started);
  std::optional<std::promise<PresentedFrame>> take_capture();

  const std::string title_;
  const TitleSource* titles_ = nullptr;
  const WindowMode mode_;
  const PresenterTime now_;
  const ScreenGrid* grid_ = nullptr;
  std::string setup_failure_;
  bool explain_failures_ = false;
  std::mutex session_mutex_;  // opening and closing, from the program's or the signal thread
  StartedThread presenter_;
  std::atomic<bool> open_{false};
  std::atomic<bool> stop_{false};
  std::atomic<std::uint32_t> flash_requests_{0};
  TypeAheadBuffer keys_;

  std::mutex capture_mutex_;
  std::optional<std::promise<PresentedFrame>> capture_;
};

}  // namespace kestuvan
