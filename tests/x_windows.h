#pragma once
// What an X server holds, read with Xlib (kept out of the tests: its macros clash with gtest's).

#include <string>
#include <utility>
#include <vector>

namespace kestuvan {

// Width and height of each top-level window shown on `display`, as the server has them.
std::vector<std::pair<int, int>> shown_window_sizes(const std::string& display);

}  // namespace kestuvan
