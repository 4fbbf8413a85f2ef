#pragma once
// The text that the system gives for an error code (errno value), as FormatMessage does on
// Windows: none for a code that the system has no text of its own for, nor for 0 (no error). The
// codes of Kestrom's own refusals below give their texts.
#include <optional>
#include <string>

namespace platform {

// Refusals of Kestrom's own, carried in errno where a system's code would be, each with a text
// of its own; the system has none for them.
inline constexpr int kErrorLinkOfAnotherAccount = 0x10001;
inline constexpr int kErrorFileOfAnotherAccount = 0x10002;
inline constexpr int kErrorFileOfAnotherAccountWhereAnyoneWrites = 0x10003;

std::optional<std::string> SystemErrorText(int code);

} // namespace platform
