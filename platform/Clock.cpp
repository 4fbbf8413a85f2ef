#include "platform/Clock.h"

namespace platform {

std::tm LocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm out{};
    ::localtime_r(&now, &out);
    return out;
}

} // namespace platform
