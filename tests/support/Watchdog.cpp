/*
 * Starts a thread that waits on the condition variable for up to the limit; the destructor sets
 * the shared flag under the mutex, wakes the thread and joins it, so only an object outliving its
 * limit ends the program.
 */
#include "support/Watchdog.h"

#include <cstdio>
#include <cstdlib>

namespace testsupport {

Watchdog::Watchdog(std::chrono::seconds limit, std::string what) {
    thread_ = std::thread([this, limit, what = std::move(what)] {
        std::unique_lock lock(mutex_);
        if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
            std::fprintf(stderr, "Watchdog: %s still running after %lld s, giving up\n", what.c_str(),
                         static_cast<long long>(limit.count()));
            std::fflush(stderr);
            // _Exit skips destructors and exit handlers, so no blocked code elsewhere can hold the
            // program open.
            std::_Exit(EXIT_FAILURE);
        }
    });
}

Watchdog::~Watchdog() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    done_.notify_all();
    thread_.join();
}

} // namespace testsupport
