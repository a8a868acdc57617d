/*
 * Runs the program's console against a real WindowDisplay on SDL's offscreen driver and reads back
 * what the window presented. One test compares the frame with a picture rendered separately from
 * the same grid; the other changes a title source and checks that the window title follows. Each
 * test selects the offscreen driver before it builds the window, and makes sure that graphics mode
 * was reached before it reads a frame.
 */
#if defined(KESTUVAN_HAVE_WINDOW)

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/runtime_errors.h"
#include "console/screen.h"
#include "display/static_screen.h"
#include "platform/substitutes/memory_devices.h"
#include "platform/window/window_display.h"
#include "platform/window/window_render.h"
#include "tests/offscreen_window.h"

namespace kestuvan {
namespace {

// The window as the program's display, the other devices in memory, the static screen drawn.
struct WindowOnMemoryDevices {
  // Members are built in the order of their declaration, so `console` comes last: its initialiser
  // uses the devices above it. The title source is attached before the services start; with a null
  // pointer the window just keeps `title`.
  explicit WindowOnMemoryDevices(const std::string& title, const TitleSource* titles = nullptr)
      : window(title, WindowMode::Windowed) {
    if (titles != nullptr) window.show_title_from(*titles);
    start_services(console);
    draw_static_screen(console);
  }

  MemorySensor sensor;
  MemoryKeyboard keyboard;
  MemorySystemConsole system;
  MemoryClock clock;
  MemoryTickSource ticks;
  WindowDisplay window;
  Console console{Devices{sensor, window, keyboard, system, clock, ticks}};
};

// The measurement screen drawn by the program into the window, on SDL's offscreen driver.
TEST(WindowScreen, ShowsTheStaticScreenAsTheGridHoldsIt) {
  use_offscreen_window();
  WindowOnMemoryDevices devices("KESTUVAN test");
  Console& console = devices.console;
  WindowDisplay& window = devices.window;
  ASSERT_EQ(console.screen.mode, DisplayMode::Graphics) << window.setup_failure();

  std::array<Cell, GRID_CELLS> cells{};
  copy_cells(console.screen.grid, cells);
  std::vector<std::uint32_t> expected(PICTURE_PIXELS);
  // Cursor word 0 draws no edit cursor.
  render_grid(cells, 0, std::span<std::uint32_t, PICTURE_PIXELS>(expected.data(), PICTURE_PIXELS));

  const PresentedFrame frame = window.read_presented_frame();
  const int scale = frame.width / PICTURE_WIDTH;
  // A frame narrower than the picture would give scale 0, and every read below would hit pixel 0.
  ASSERT_GE(scale, 1);
  int mismatches = 0;
  for (int y = 0; y < PICTURE_HEIGHT; ++y) {
    for (int x = 0; x < PICTURE_WIDTH; ++x) {
      // Samples the top left pixel of each scaled block: at scale 2, picture pixel (3, 1) is read
      // at (6, 2). Alpha is forced to 0xFF because the expected pixels are opaque.
      const std::uint32_t shown =
          0xFF000000 | frame.pixels[static_cast<std::size_t>(y * scale * frame.width + x * scale)];
      mismatches += shown != expected[static_cast<std::size_t>(y * PICTURE_WIDTH + x)] ? 1 : 0;
    }
  }
  EXPECT_EQ(mismatches, 0);
  // The "à" of "Velocità", row 11 column 17: its glyph is drawn in cyan.
  bool cyan_seen = false;
  // Row 11 covers y 160 to 175 and column 17 covers x 128 to 135. Without this check two equally
  // empty pictures would match.
  for (int y = 10 * 16; y < 11 * 16; ++y) {
    for (int x = 16 * 8; x < 17 * 8; ++x) {
      cyan_seen |= expected[static_cast<std::size_t>(y * PICTURE_WIDTH + x)] == PALETTE_ARGB[3];
    }
  }
  EXPECT_TRUE(cyan_seen);
  window.restore_start_mode();
}

// A title source that a test can change; the mutex guards the text and the atomic counter
// announces a change without taking the lock.
class ChangingTitle final : public TitleSource {
 public:
  std::uint32_t title_generation() const override { return generation.load(); }
  std::string title_text() const override {
    const std::lock_guard lock(mutex);
    return text;
  }
  void set(std::string new_text) {
    {
      const std::lock_guard lock(mutex);
      text = std::move(new_text);
    }
    // Raised only after the text is stored and the lock released, so a reader that sees the new
    // number also finds the new text. Steps of 2 keep it even.
    generation.fetch_add(2);
  }

 private:
  std::atomic<std::uint32_t> generation{0};
  mutable std::mutex mutex;
  std::string text;
};

TEST(WindowScreen, TheTitleFollowsTheSamplingFigures) {
  use_offscreen_window();
  // Declared before `devices`, so it is destroyed after the window that was given a reference to
  // it.
  ChangingTitle titles;
  WindowOnMemoryDevices devices("KESTUVAN - simulated rotor", &titles);
  WindowDisplay& window = devices.window;
  ASSERT_EQ(devices.console.screen.mode, DisplayMode::Graphics) << window.setup_failure();
  // Nothing has been set yet, so the title given at construction must stand, not the source's
  // empty text.
  EXPECT_EQ(window.read_presented_frame().title, "KESTUVAN - simulated rotor");

  const std::string figures =
      "KESTUVAN - simulated rotor - 1.02 M samples/s, longest gap 38 \u00B5s";
  titles.set(figures);
  EXPECT_EQ(window.read_presented_frame().title, figures);
  titles.set(figures + " - POSSIBLE LOST PULSES in 3 intervals");
  EXPECT_EQ(window.read_presented_frame().title,
            figures + " - POSSIBLE LOST PULSES in 3 intervals");
  window.restore_start_mode();
}

}  // namespace
}  // namespace kestuvan

#endif
