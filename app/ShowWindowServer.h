#pragma once
// How a second copy of the program gets the running copy's window shown: the running copy
// listens on a local socket named after its window title; a second copy connects, asks, and is
// answered. The listening runs on a thread of its own, so that a copy whose UI thread is busy
// (inside the automatic check of its dialog's initialisation) still answers at once; the window
// itself is shown on the UI thread when that thread next handles its events. Only the user who
// runs the program can reach its socket, which lies in a folder of the account's own
// (platform/LocalSocket.h).
#include <memory>
#include <string>

class QThread;

class ShowWindowServer {
public:
    // Listens under `title` from a thread of its own. A stale socket of that name (left by a
    // copy that died) is removed first: the caller holds the single-instance mutex.
    explicit ShowWindowServer(const std::string& title);
    // Stops answering and removes the socket.
    ~ShowWindowServer();
    ShowWindowServer(const ShowWindowServer&) = delete;
    ShowWindowServer& operator=(const ShowWindowServer&) = delete;

    bool IsListening() const { return listening; }
    // True when the system refused the listening thread (too many processes for the account);
    // nothing listens then.
    bool ThreadRefused() const { return threadRefused; }

    // The second copy's side: asks the copy listening under `title` to show its window. True
    // when it answered within the timeout; false when nobody listens.
    static bool AskToShow(const std::string& title, int timeoutMs);

private:
    std::unique_ptr<QThread> thread;
    bool threadRefused = false;
    bool listening = false;
};
