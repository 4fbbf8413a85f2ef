#include "platform/Environment.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace platform {

std::chrono::seconds ShortenedBound(const char* variable, std::chrono::seconds bound) {
    const char* text = std::getenv(variable);
    if (text == nullptr)
        return bound;
    long long value = 0;
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, value);
    if (error != std::errc() || stop != end || value < 1 || value >= bound.count())
        return bound;
    return std::chrono::seconds(value);
}

} // namespace platform
