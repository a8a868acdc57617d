#if defined(KESTUVAN_HAVE_WINDOW)

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "console/console.h"
#include "console/runtime_errors.h"
#include "console/screen.h"
#include "display/static_screen.h"
#include "platform/memory_devices.h"
#include "platform/window/window_display.h"
#include "platform/window/window_render.h"
#include "tests/offscreen_window.h"

namespace kestuvan {
namespace {

// The measurement screen drawn by the program into the window, on SDL's offscreen driver.
TEST(WindowScreen, ShowsTheStaticScreenAsTheGridHoldsIt) {
  use_offscreen_window();
  MemorySensor sensor;
  MemoryKeyBoard keyboard;
  MemorySystemConsole system;
  MemoryClock clock;
  MemoryTickSource ticks;
  WindowDisplay window("KESTUVAN test", WindowMode::Windowed);
  Console console{Devices{sensor, window, keyboard, system, clock, ticks}};
  start_services(console);
  draw_static_screen(console);
  ASSERT_EQ(console.screen.mode, DisplayMode::Graphics) << window.setup_failure();

  std::array<Cell, GRID_CELLS> cells{};
  copy_cells(console.screen.grid, cells);
  std::vector<std::uint32_t> expected(PICTURE_PIXELS);
  render_grid(cells, 0, std::span<std::uint32_t, PICTURE_PIXELS>(expected.data(), PICTURE_PIXELS));

  const PresentedFrame frame = window.read_presented_frame();
  const int scale = frame.width / PICTURE_WIDTH;
  ASSERT_GE(scale, 1);
  int mismatches = 0;
  for (int y = 0; y < PICTURE_HEIGHT; ++y) {
    for (int x = 0; x < PICTURE_WIDTH; ++x) {
      const std::uint32_t shown =
          0xFF000000 | frame.pixels[static_cast<std::size_t>(y * scale * frame.width + x * scale)];
      mismatches += shown != expected[static_cast<std::size_t>(y * PICTURE_WIDTH + x)] ? 1 : 0;
    }
  }
  EXPECT_EQ(mismatches, 0);
  // The "à" of "Velocità", row 11 column 17: its glyph is drawn in cyan.
  bool cyan_seen = false;
  for (int y = 10 * 16; y < 11 * 16; ++y) {
    for (int x = 16 * 8; x < 17 * 8; ++x) {
      cyan_seen |= expected[static_cast<std::size_t>(y * PICTURE_WIDTH + x)] == PALETTE_ARGB[3];
    }
  }
  EXPECT_TRUE(cyan_seen);
  window.restore_start_mode();
}

}  // namespace
}  // namespace kestuvan

#endif
