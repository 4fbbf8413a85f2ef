/*
 * Reads percent escapes: EscapedByteAt tests one position for '%' and two hex digits, and
 * PercentDecoded walks the text with it, copying every other byte unchanged.
 */
#include "foundation/PercentEscape.h"

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

std::optional<unsigned char> EscapedByteAt(std::string_view text, std::size_t at) {
    // The size is compared before the subtraction, so it cannot wrap, and a '%' with fewer than
    // two bytes after it, as in "ab%4", is not an escape.
    if (at >= text.size() || text.size() - at < 3 || text[at] != '%')
        return std::nullopt;
    const int high = HexDigit(text[at + 1]);
    const int low = HexDigit(text[at + 2]);
    if (high < 0 || low < 0)
        return std::nullopt;
    return static_cast<unsigned char>(high * 16 + low);
}

std::string PercentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (const std::optional<unsigned char> byte = EscapedByteAt(text, i)) {
            out += static_cast<char>(*byte);
            // Skips the two digits just read: "a%41%" gives "aA%", with the last '%' kept as it
            // stands.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}
