#pragma once
// How long a test waits for an event before it calls the program broken: enough for a
// sanitizer's build on a machine that others keep busy. Never a measured time: every wait ends
// as soon as its event comes.

#include <chrono>

namespace kestuvan {

inline constexpr std::chrono::seconds PATIENCE{120};

}  // namespace kestuvan
