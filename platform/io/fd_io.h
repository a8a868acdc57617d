#pragma once
// Writing whole buffers to a descriptor, the same way for every device of the program.

#include <cstdint>
#include <span>
#include <string_view>

namespace kestuvan {

// Writes every byte, going on after EINTR and waiting for the descriptor after EAGAIN;
// false at the first other failure (the bytes after it are not written).
bool write_all(int fd, std::span<const std::uint8_t> bytes);
bool write_all(int fd, std::string_view bytes);

}  // namespace kestuvan
