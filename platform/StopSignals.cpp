#include "platform/StopSignals.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {

// Only lock-free atomics and write(2) are touched by the handler.
std::atomic<bool> g_caught{false};
std::atomic<int> g_exitCode{0};
int g_wake[2] = {-1, -1};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

void OnStopSignal(int) {
    if (g_caught.exchange(true))
        ::_exit(g_exitCode.load()); // a second request: the stop under way takes too long
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_wake[1], &byte, 1);
}

} // namespace

void CatchStopSignals(int exitCode) {
    g_exitCode = exitCode;
    if (g_wake[0] < 0 && ::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        g_wake[0] = g_wake[1] = -1;
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Calls of the other threads that the signal interrupts go on as if nothing had happened.
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

bool StopSignalCaught() {
    return g_caught.load();
}

int StopSignalFd() {
    return g_wake[0];
}

} // namespace platform
