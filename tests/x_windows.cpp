/*
 * Asks an X server for the children of its root window and returns the sizes of those that are
 * viewable; the list is also empty when the display cannot be opened or queried.
 */
#include "tests/x_windows.h"

#include <X11/Xlib.h>

namespace kestuvan {

std::vector<std::pair<int, int>> shown_window_sizes(const std::string& display_name) {
  std::vector<std::pair<int, int>> sizes;
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return sizes;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display, children[i], &attributes) != 0 &&
          attributes.map_state == IsViewable) {
        sizes.emplace_back(attributes.width, attributes.height);
      }
    }
    // Xlib allocated this list for the caller to free.
    XFree(children);
  }
  XCloseDisplay(display);
  return sizes;
}

}  // namespace kestuvan
