/*
 * Reads an environment variable as a whole unsigned decimal number, which can only lower a given
 * bound.
 */
#include "platform/Environment.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace platform {

std::optional<std::uint64_t> EnvironmentNumber(const char* variable) {
    const char* text = std::getenv(variable);
    if (text == nullptr)
        return std::nullopt;
    std::uint64_t value = 0;
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, value);
    // An empty value, overflow, a sign, a blank or trailing text ("10s") gives nullopt.
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

std::uint64_t LoweredBound(const char* variable, std::uint64_t bound) {
    const std::optional<std::uint64_t> value = EnvironmentNumber(variable);
    // Bound 60: "30" gives 30; "0" or "90" keeps 60.
    return value && *value >= 1 && *value < bound ? *value : bound;
}

std::chrono::seconds ShortenedBound(const char* variable, std::chrono::seconds bound) {
    // A negative bound becomes 0, which nothing lowers.
    const auto seconds = static_cast<std::uint64_t>(std::max<std::chrono::seconds::rep>(bound.count(), 0));
    return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(LoweredBound(variable, seconds)));
}

} // namespace platform
