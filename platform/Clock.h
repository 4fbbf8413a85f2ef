#pragma once
// The local wall-clock time, as GetLocalTime / time+localtime give it on Windows.
#include <ctime>

namespace platform {

std::tm LocalTime();

} // namespace platform
