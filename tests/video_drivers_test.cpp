#include "platform/window/video_drivers.h"

#include <gtest/gtest.h>

namespace kestuvan {
namespace {

TEST(VideoDrivers, OnlyDriversThatShowAWindowAreTried) {
  struct Case {
    VideoDriverRequest request;
    const char* expected = nullptr;
  };
  const Case cases[] = {
      {{"", false, true}, "x11,wayland,kmsdrm"},
      {{"", false, false}, "x11,kmsdrm"},  // libwayland would print its own line and fail
      {{"wayland", false, false}, "wayland"},
      {{"x11", false, true}, "x11"},
      {{"offscreen", false, true}, ""},  // the fault: a window nobody sees
      {{"dummy,x11", false, true}, "x11"},
      {{"offscreen", true, true}, "offscreen"},
      {{"no-such-driver", true, true}, ""},
      {{",,", false, true}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(allowed_video_drivers(c.request), c.expected) << c.request.requested;
  }
}

}  // namespace
}  // namespace kestuvan
