#pragma once
// Giving up root once raw port access has been granted: the grant outlives the identity.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestuvan {

struct Identity {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;

  friend bool operator==(const Identity&, const Identity&) = default;
};

// A user or group id as sudo passes it: decimal digits only, and not the "no id" value -1.
std::optional<std::uint32_t> parse_id(std::string_view text);

// The user who ran sudo, from SUDO_UID and SUDO_GID (either may be null); nothing when a value
// is missing or bad, or names root.
std::optional<Identity> sudo_identity(const char* sudo_uid, const char* sudo_gid);

// As root: become the sudo user (else `nobody`) for good, with no supplementary groups, and
// check that root cannot be regained. Not root: drop every capability. SetupError on failure,
// and before anything is given up when the real-time mode has locked the memory and
// RLIMIT_MEMLOCK is not unlimited (no thread could start after).
void drop_privileges();

}  // namespace kestuvan
