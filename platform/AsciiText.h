#pragma once
// Comparison of texts without regard to the case of the ASCII letters A to Z; every other byte
// must be equal. For names that are ASCII by their nature (XML names, keys, schemes, extensions).
// Base codes fold Cyrillic letters too: foundation/CaseFolding.h.
#include <algorithm>
#include <string_view>

namespace platform {

inline char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool EqualsAsciiNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

inline bool StartsWithAsciiNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsAsciiNoCase(text.substr(0, prefix.size()), prefix);
}

} // namespace platform
