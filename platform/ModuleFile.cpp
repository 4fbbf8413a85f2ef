/*
 * Returns the program file's path in Windows form: the test override when one is set, else the
 * target of /proc/self/exe converted by FromNativePath.
 */
#include "platform/ModuleFile.h"

#include "platform/Paths.h"

#include <climits>
#include <mutex>
#include <unistd.h>

namespace platform {
namespace {
std::mutex g_lock;
std::string g_override;
} // namespace

std::string GetModuleFileName() {
    {
        std::lock_guard lock(g_lock);
        if (!g_override.empty())
            return g_override;
    }
    char buf[PATH_MAX];
    // readlink writes no terminating zero, so n alone bounds the path.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    return FromNativePath(std::string(buf, static_cast<size_t>(n)));
}

void SetModuleFileNameForTest(std::string windowsPath) {
    std::lock_guard lock(g_lock);
    g_override = std::move(windowsPath);
}

} // namespace platform
