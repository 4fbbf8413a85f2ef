#pragma once
// Bounds of the program that a test shortens through the environment, so that no test waits
// out minutes. A variable can only shorten its bound, never lengthen it.
#include <chrono>

namespace platform {

// The variable's value in whole seconds when it is a number from 1 to below `bound`; `bound`
// when it is unset, empty, not such a number, or not shorter.
std::chrono::seconds ShortenedBound(const char* variable, std::chrono::seconds bound);

} // namespace platform
