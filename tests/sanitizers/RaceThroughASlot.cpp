// A data race on purpose, for the ThreadSanitizer build only: a thread of ours writes an int that a
// slot reads, called by Qt's event loop, with nothing between them. The suppressions of the Qt
// libraries must leave this reported (the test expects the report): they may only cover what
// Qt's own threads do, never our code that Qt calls.
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <thread>

namespace {

int shared = 0; // written and read without a lock: the race

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::thread writer([] { shared = 1; });
    int seen = 0;
    QTimer::singleShot(0, &app, [&] {
        seen = shared;
        app.quit();
    });
    app.exec();
    writer.join();
    std::printf("%d\n", seen);
    return 0;
}
