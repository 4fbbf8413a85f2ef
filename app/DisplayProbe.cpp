/*
 * Tells whether an X or Wayland display answers by really connecting to it and dropping the
 * connection at once. X goes through xcb; Wayland goes through a plain non-blocking Unix stream
 * socket.
 */
#include "app/DisplayProbe.h"

#include "platform/FileDescriptor.h"

#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <xcb/xcb.h>

bool DisplayProbe::XDisplayAnswers(const std::string& display) {
    if (display.empty())
        return false;
    // The connection is made and its setup answered (or refused) before xcb_connect returns.
    xcb_connection_t* connection = ::xcb_connect(display.c_str(), nullptr);
    // xcb_connect hands back a connection object even when it fails, so the error check decides
    // and the object is still disconnected.
    const bool answers = ::xcb_connection_has_error(connection) == 0;
    ::xcb_disconnect(connection);
    return answers;
}

std::string DisplayProbe::WaylandSocketPath(const std::string& name) {
    if (name.empty())
        return {};
    if (name.front() == '/')
        return name;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0')
        return {};
    return std::string(runtime) + "/" + name;
}

bool DisplayProbe::WaylandDisplayAnswers(const std::string& name) {
    const std::string path = WaylandSocketPath(name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path and its terminating null, so a path of sizeof sun_path bytes or
    // more is refused rather than cut.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Not blocking: a compositor whose queue of connections is full does not answer either.
    const platform::FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.Get() < 0)
        return false;
    // Any result but 0 counts as no answer, including a connect that would have to wait.
    return ::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}
