#pragma once
// Whether a display that the environment names answers, tried as the window system's client
// libraries try it when a program connects (a stale DISPLAY of a closed ssh session, the Wayland
// socket of a session that has ended): an X display through xcb, its authorisation included, and
// a Wayland display by connecting to its socket. Nothing is written to standard error, and the
// connection is closed again at once. Qt-free: it runs before Qt is loaded, which aborts on a
// display that does not answer.
#include <string>

class DisplayProbe {
public:
    // True when the X server of `display` (as DISPLAY names it: ":0", "host:1.0") accepts this
    // process as a client.
    static bool XDisplayAnswers(const std::string& display);

    // The socket of the Wayland display `name` (as WAYLAND_DISPLAY names it): `name` itself when it
    // is an absolute path, else `name` in XDG_RUNTIME_DIR; empty when a relative name finds no
    // XDG_RUNTIME_DIR.
    static std::string WaylandSocketPath(const std::string& name);

    // True when a compositor accepts a connection on the socket of the Wayland display `name`.
    static bool WaylandDisplayAnswers(const std::string& name);
};
