/*
 * Builds the comma-separated driver list, either from the built-in order or by filtering the
 * caller's request, whose order and duplicates are kept.
 */
#include "platform/window/video_drivers.h"

#include <array>

namespace kestuvan {
namespace {

constexpr std::array<std::string_view, 3> SHOWING = {"x11", "wayland", "kmsdrm"};

bool may_show(std::string_view driver, const VideoDriverRequest& request) {
  if (driver == "offscreen") return request.offscreen_allowed;
  for (const std::string_view showing : SHOWING) {
    if (driver == showing) return true;
  }
  return false;
}

void add(std::string& list, std::string_view driver) {
  if (!list.empty()) list += ',';
  list += driver;
}

}  // namespace

std::string allowed_video_drivers(const VideoDriverRequest& request) {
  std::string list;
  if (request.requested.empty()) {
    for (const std::string_view driver : SHOWING) {
      // Reachability matters just for this default list; a wayland asked for by name is kept
      // regardless.
      if (driver != "wayland" || request.wayland_reachable) add(list, driver);
    }
    return list;
  }
  std::string_view rest = request.requested;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view driver = rest.substr(0, comma);
    // Unknown and empty entries fail may_show and vanish: "kmsdrm,,dummy,x11" becomes
    // "kmsdrm,x11". Names must match exactly, without spaces.
    if (may_show(driver, request)) add(list, driver);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return list;
}

}  // namespace kestuvan
