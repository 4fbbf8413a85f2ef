/*
 * Both functions spin a local QEventLoop. RunEventsUntil polls the condition every 5 ms and quits
 * on success or past the limit, and RunEventsFor quits on a single-shot timer.
 */
#include "support/ui/EventWait.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace testsupport {

bool RunEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    if (condition())
        return true;
    QEventLoop loop;
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer check;
    check.setInterval(5);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition() || elapsed.elapsed() > limit.count())
            loop.quit();
    });
    check.start();
    loop.exec();
    // Checked once more, so a condition met on the last tick still counts.
    return condition();
}

void RunEventsFor(std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace testsupport
