#include "platform/StopSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {

// Only lock-free atomics and write(2) are touched by the handler.
std::atomic<bool> g_caught{false};
std::atomic<int> g_exitCode{0};
int g_wake[2] = {-1, -1};
// The line of a second signal, set before any handler is installed and only read afterwards.
char g_secondLine[256] = {};
std::size_t g_secondLineLength = 0;

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

void OnStopSignal(int) {
    // The interrupted code may be about to read errno, which write(2) can change.
    const int savedErrno = errno;
    if (g_caught.exchange(true)) {
        // A second request: the stop under way takes too long. The process ends here, so the
        // line that every other end writes is written from the handler.
        [[maybe_unused]] const ssize_t told = ::write(STDERR_FILENO, g_secondLine, g_secondLineLength);
        ::_exit(g_exitCode.load());
    }
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_wake[1], &byte, 1);
    errno = savedErrno;
}

// A signal that the starter set to be ignored (nohup, trap '' HUP) is one it asked the run to
// survive.
bool IgnoredByTheStarter(int signal) {
    struct sigaction current {};
    return ::sigaction(signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
           current.sa_handler == SIG_IGN;
}

} // namespace

void CatchStopSignals(int exitCode, std::string_view lineOnSecond) {
    g_exitCode = exitCode;
    g_secondLineLength = lineOnSecond.copy(g_secondLine, sizeof g_secondLine - 1);
    if (g_wake[0] < 0 && ::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        g_wake[0] = g_wake[1] = -1;
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Calls of the other threads that the signal interrupts go on as if nothing had happened.
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        if (!IgnoredByTheStarter(signal))
            ::sigaction(signal, &action, nullptr);
}

bool StopSignalCaught() {
    return g_caught.load();
}

int StopSignalFd() {
    return g_wake[0];
}

} // namespace platform
