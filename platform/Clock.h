#pragma once
// The local wall-clock time, as GetLocalTime / time+localtime give it on Windows.
#include <ctime>
#include <optional>

namespace platform {

std::tm LocalTime();

// Tests fix the local time that LocalTime returns (a day's log file, a run past midnight);
// nullopt restores the real clock.
void SetLocalTimeForTest(std::optional<std::tm> fixed);

} // namespace platform
