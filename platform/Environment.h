#pragma once
// Bounds of the program that a test shortens through the environment, so that no test waits
// out minutes or fills a large volume.
#include <chrono>
#include <cstdint>
#include <optional>

namespace platform {

// The variable's value when it is a whole decimal number and nothing else; nullopt when it is
// unset, empty or anything else.
std::optional<std::uint64_t> EnvironmentNumber(const char* variable);

// The variable's value when it is a number from 1 to below `bound`; `bound` when it is unset,
// empty, not such a number, or not lower. A variable can only lower its bound, never raise it
// or take it away.
std::uint64_t LoweredBound(const char* variable, std::uint64_t bound);

// LoweredBound of a bound in whole seconds.
std::chrono::seconds ShortenedBound(const char* variable, std::chrono::seconds bound);

} // namespace platform
