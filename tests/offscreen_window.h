#pragma once

#include <cstdlib>

namespace kestuvan {

// A window that needs no display: SDL's offscreen driver, drawn by SDL's software renderer
// straight into the window's memory. Any GL path (the renderer, or the texture SDL would put
// behind the window's surface) runs Mesa's threads, whose locking ThreadSanitizer cannot see.
// The program allows the offscreen driver only when a test says so.
inline void use_offscreen_window() {
  ::setenv("KESTUVAN_TEST_ALLOW_OFFSCREEN", "1", 1);
  ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
  ::setenv("SDL_RENDER_DRIVER", "software", 1);
  ::setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
}

}  // namespace kestuvan
