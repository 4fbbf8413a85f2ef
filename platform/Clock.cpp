/*
 * Gives the system's local time, or the time a test fixed; one mutex guards that fixed value,
 * which any thread may set or read.
 */
#include "platform/Clock.h"

#include <mutex>

namespace platform {
namespace {
std::mutex g_lock;
std::optional<std::tm> g_fixed;
} // namespace

std::tm LocalTime() {
    {
        std::lock_guard lock(g_lock);
        if (g_fixed)
            return *g_fixed;
    }
    const std::time_t now = std::time(nullptr);
    std::tm out{};
    ::localtime_r(&now, &out);
    return out;
}

void SetLocalTimeForTest(std::optional<std::tm> fixed) {
    std::lock_guard lock(g_lock);
    g_fixed = fixed;
}

} // namespace platform
