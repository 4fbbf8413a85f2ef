#pragma once
// The text that the system gives for an error code (errno value), as FormatMessage does on
// Windows: none for a code that the system has no text of its own for, nor for 0 (no error).
#include <optional>
#include <string>

namespace platform {

std::optional<std::string> SystemErrorText(int code);

} // namespace platform
