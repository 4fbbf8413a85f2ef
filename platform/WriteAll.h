#pragma once
// Writes every byte, going on after a short write or an interrupted one, so that a partial write
// is never taken for a whole one.
#include <optional>
#include <string_view>
#include <sys/types.h>

namespace platform {

// Writes `bytes` to `fd` at its file position, or at `offset` when given (pwrite); false, with
// errno, when not every byte reached the file.
bool WriteAll(int fd, std::string_view bytes, std::optional<off_t> offset = std::nullopt);

// Copies what is left to read of `in` to `out` (WriteAll for each block); false, with errno, when
// a read or a write fails.
bool CopyAll(int in, int out);

} // namespace platform
