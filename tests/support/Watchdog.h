#pragma once
// Ends the test program when a test outlives its limit: code under test that hangs (a reader
// looping on a damaged archive, a client waiting on a server that never answers) then fails at
// once with a message instead of holding a CTest slot until its timeout.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit, std::string what = "test");
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};

} // namespace testsupport
