#pragma once
// What the terminfo entry of $TERM says about the terminal: its key sequences and colours.

#include <string>
#include <utility>
#include <vector>

#include "console/devices.h"

namespace kestuvan {

struct TerminfoEntry {
  bool found = false;
  bool direct_colour = false;  // the RGB capability: 38;2;r;g;b is understood
  std::vector<std::pair<std::string, PcKey>> key_sequences;
};

// Reads the entry of $TERM for the terminal open on `fd`; `found` is false when there is none.
TerminfoEntry read_terminfo(int fd);

}  // namespace kestuvan
