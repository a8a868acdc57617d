#pragma once
// Which SDL video drivers the window may start: only those that show something on a screen
// (x11, wayland, kmsdrm). SDL would otherwise fall back to its offscreen driver where no
// display is reachable, and the program would run on with no window anybody can see or close.

#include <string>
#include <string_view>

namespace kestuvan {

inline constexpr std::string_view SHOWING_VIDEO_DRIVERS = "x11, wayland, kmsdrm";
// For tests only: set (to anything), the offscreen driver is allowed too when it is asked for
// by SDL_VIDEODRIVER.
inline constexpr const char* OFFSCREEN_FOR_TESTS_VARIABLE = "KESTUVAN_TEST_ALLOW_OFFSCREEN";

struct VideoDriverRequest {
  std::string_view requested;  // SDL_VIDEODRIVER, comma separated; empty: not set
  bool offscreen_allowed = false;
  // False when libwayland could only fail, and say so on standard error itself: neither
  // XDG_RUNTIME_DIR nor a WAYLAND_DISPLAY that is a path.
  bool wayland_reachable = true;
};

// The list for SDL_HINT_VIDEODRIVER, in the order to try: the requested drivers that may show
// a window, or every one when none is requested; empty when the request names none of them.
std::string allowed_video_drivers(const VideoDriverRequest& request);

}  // namespace kestuvan
