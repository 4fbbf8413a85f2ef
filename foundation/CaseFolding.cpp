#include "foundation/CaseFolding.h"

namespace {

// The small letter of a capital of code page 1251's Cyrillic range, or the code point itself.
// U+0400 and U+040D have no place in that code page and stay as they are.
char32_t LowerCyrillic(char32_t c) {
    if (c >= 0x0410 && c <= 0x042F)
        return c + 0x20;
    if (c >= 0x0401 && c <= 0x040F && c != 0x040D)
        return c + 0x50;
    if (c == 0x0490)
        return 0x0491;
    return c;
}

} // namespace

std::string FoldCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        if (b0 >= 'A' && b0 <= 'Z') {
            out += static_cast<char>(b0 + ('a' - 'A'));
            continue;
        }
        // Every letter that folds beyond ASCII is a two-byte sequence led by 0xD0..0xD2.
        if (b0 >= 0xD0 && b0 <= 0xD2 && i + 1 < text.size()) {
            const auto b1 = static_cast<unsigned char>(text[i + 1]);
            if ((b1 & 0xC0) == 0x80) {
                const char32_t lower = LowerCyrillic((char32_t(b0 & 0x1F) << 6) | (b1 & 0x3F));
                out += static_cast<char>(0xC0 | (lower >> 6));
                out += static_cast<char>(0x80 | (lower & 0x3F));
                ++i;
                continue;
            }
        }
        out += static_cast<char>(b0);
    }
    return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return FoldCase(a) == FoldCase(b);
}
