#include "platform/terminal/terminal_info.h"

#include "platform/terminal/terminal_keys.h"

// clang-format off
// Last: term.h defines every capability name as a macro.
#include <term.h>
// clang-format on

namespace kestuvan {

TerminfoEntry read_terminfo(int fd) {
  TerminfoEntry entry;
  int status = 0;
  if (setupterm(nullptr, fd, &status) != 0) return entry;
  entry.found = true;
  entry.direct_colour = tigetflag("RGB") > 0;
  for (const auto& [capability, key] : TERMINFO_KEYS) {
    const char* value = tigetstr(capability);
    // tigetstr answers (char*)-1 for a name that is not a string capability.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    if (value == nullptr || value == reinterpret_cast<char*>(-1)) continue;
    entry.key_sequences.emplace_back(value, key);
  }
  del_curterm(cur_term);
  return entry;
}

}  // namespace kestuvan
