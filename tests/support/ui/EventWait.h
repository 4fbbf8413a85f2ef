#pragma once
// Runs the UI thread's event loop, as the program's modal loops do (its dispatcher blocks when
// the queue is empty), until a condition holds.
#include <chrono>
#include <functional>

namespace testsupport {

// False when the condition still does not hold after the limit.
bool RunEventsUntil(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(30));

// Runs the event loop for a while.
void RunEventsFor(std::chrono::milliseconds time);

} // namespace testsupport
