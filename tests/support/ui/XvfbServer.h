#pragma once
// An X server of its own for a test that drives the real window of a child process (a child
// cannot be driven through Qt's offscreen platform): Xvfb from Debian, run in the foreground as a
// child process of the test on a display number it picks itself, its screen kept as a file in a
// temporary folder so that pictures can be taken. There is no window manager: top-level windows
// lie straight on the root window, nobody draws frames, and a window gets the keyboard focus only
// when it is given it.
//
// The constructor returns once the display accepts clients (throwing std::runtime_error, with
// the server's output, when it does not); the destructor stops the server and removes the folder.
// The windows of a process are found through their _NET_WM_PID; keys are typed with xdotool.
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

#include <QString>

#include <chrono>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

class XvfbServer {
public:
    XvfbServer();
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":N"
    const std::string& Display() const { return display_; }
    // DISPLAY and Qt's X11 platform, for a child that opens its windows here, and no session
    // bus.
    ChildEnvironment Environment() const;

    // The mapped top-level windows of a process, in stacking order (the topmost last).
    std::vector<unsigned long> VisibleWindows(pid_t pid) const;
    // The window's title (_NET_WM_NAME, UTF-8).
    std::string WindowName(unsigned long window) const;
    // Waits for a mapped window of the process with this title, other than `except`; 0 when
    // none appears within the limit.
    unsigned long WaitForWindow(pid_t pid, const std::string& title, std::chrono::milliseconds limit,
                                unsigned long except = 0) const;
    // Waits until the window is no longer mapped; false when it still is after the limit.
    bool WaitUntilGone(unsigned long window, std::chrono::milliseconds limit) const;

    // Gives the window the keyboard focus and types the keys there, in xdotool's key names
    // ("Tab", "shift+Tab", "space", "Return", "ctrl+Cyrillic_ef"); window 0 types them where the
    // keyboard goes now (an open popup menu). False when xdotool fails.
    bool TypeKeys(unsigned long window, const std::vector<std::string>& keys) const;
    // Moves the pointer to the point of the window at these fractions of its width and height
    // and clicks the button there (1 left, 3 right); false when xdotool fails.
    bool Click(unsigned long window, double x, double y, int button) const;
    // The keyboard's layouts from now on, as setxkbmap names them ("ru", "us,ru"); false when
    // setxkbmap fails.
    bool SetKeyboardLayout(const std::string& layouts) const;
    // The text on the clipboard (CLIPBOARD, UTF-8), as xclip reads it from its owner.
    std::string Clipboard() const;
    // What a window manager does when the close box is pressed: the window's client is sent
    // WM_DELETE_WINDOW.
    void Close(unsigned long window) const;

    // Saves the whole screen to pictures/<name>.png under the build folder, for people to look
    // at; returns the path, or an empty text when it could not be written.
    QString SaveScreen(const QString& name) const;

private:
    TempFolder folder_;
    std::unique_ptr<ChildProcess> server_;
    std::string display_;
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

} // namespace testsupport
