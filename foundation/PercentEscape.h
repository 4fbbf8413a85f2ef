#pragma once
// The reading of percent escapes ("%XY", RFC 3986 2.1, the hex digits in either case), the one
// reader of them for every part that must tell an escape from the bytes around it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The byte that an escape at `at` stands for; none when no escape stands there (no '%', or not
// two hex digits after it).
std::optional<unsigned char> EscapedByteAt(std::string_view text, std::size_t at);

// The text with every escape replaced by the byte it stands for; anything else as it stands, a
// '%' that starts no escape included. A text changes exactly when it holds an escape.
std::string PercentDecoded(std::string_view text);
