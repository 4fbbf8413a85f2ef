/*
 * Runs a private Xvfb server for UI tests and drives it. The constructor starts Xvfb, reads its
 * display number from the output log, opens an Xlib connection and interns the atoms that
 * Connection keeps. Window queries walk the root's children and read _NET_WM_PID and _NET_WM_NAME
 * through Connection::Property. Keys, clicks, layouts and the clipboard go through xdotool,
 * setxkbmap and xclip child processes. SaveScreen converts the framebuffer file that -fbdir makes
 * Xvfb keep.
 */
#include "support/ui/XvfbServer.h"

#include "support/EngineTest.h"

#include <QDir>
#include <QImage>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <thread>

// Xlib last: its macros (None, Status, Bool, ...) would clash with everything above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace testsupport {

namespace {

using namespace std::chrono_literals;

// A window may go between finding it and asking about it; Xlib's default reaction to that error
// would end the test program.
int IgnoreXErrors(::Display*, XErrorEvent*) {
    // Returning zero drops the error; the failing call just reports failure to its caller.
    return 0;
}

// The display number that -displayfd writes once the server accepts clients: a line of digits
// among the server's other output.
std::string DisplayNumber(const std::string& output) {
    std::string line;
    // The appended newline closes the last line too, so output "3" without a newline still yields
    // "3", while lines such as "3x" or empty ones are skipped.
    for (const char c : output + "\n") {
        if (c != '\n') {
            line += c;
            continue;
        }
        if (!line.empty() &&
            std::all_of(line.begin(), line.end(), [](unsigned char d) { return std::isdigit(d); }))
            return line;
        line.clear();
    }
    return {};
}

// Most significant byte first: bytes 00 00 04 00 give 1024. SaveScreen reads only offsets up to 76
// after checking for 100 bytes.
std::uint32_t BigEndian32(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

} // namespace

struct XvfbServer::Connection {
    ::Display* display = nullptr;
    Atom pid = 0;
    Atom name = 0;
    Atom utf8 = 0;
    Atom protocols = 0;
    Atom deleteWindow = 0;

    // One 32-bit or 8-bit property of a window; empty when it has none.
    std::string Property(Window window, Atom property, Atom type) const {
        unsigned char* data = nullptr;
        Atom actualType = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        std::string value;
        // Reads up to 1024 items of the requested type; a property of another type leaves
        // actualType different, and the result is empty.
        if (XGetWindowProperty(display, window, property, 0, 1024, False, type, &actualType, &format, &items,
                               &after, &data) == Success &&
            data != nullptr && actualType == type) {
            // Xlib hands 32-bit items back as longs.
            const std::size_t size = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
            value.assign(reinterpret_cast<const char*>(data), items * size);
        }
        if (data != nullptr)
            XFree(data);
        return value;
    }
};

XvfbServer::XvfbServer() : connection_(std::make_unique<Connection>()) {
    // With -displayfd 1, Xvfb writes the display number to its standard output, which goes to
    // output.log; -fbdir keeps the screen in folder_ for SaveScreen.
    const auto output = folder_.Native() / "output.log";
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                                 "-noreset", "-fbdir", folder_.Native().string()},
        output);
    // display_ stays ":" until a number line appears, hence the size check; the wait also ends if
    // the server exits.
    const bool ready = WaitFor(
        [&] {
            display_ =
                ":" + DisplayNumber(std::filesystem::exists(output) ? ReadFile(output) : std::string());
            return display_.size() > 1 || !server_->Running();
        },
        20s);
    if (ready && display_.size() > 1)
        connection_->display = XOpenDisplay(display_.c_str());
    // On a timeout, a dead server or a failed open, the server is stopped and the log is put in
    // the exception.
    if (connection_->display == nullptr) {
        server_->Stop();
        throw std::runtime_error("Xvfb did not start:\n" + ReadFile(output));
    }
    XSetErrorHandler(IgnoreXErrors);
    ::Display* d = connection_->display;
    connection_->pid = XInternAtom(d, "_NET_WM_PID", False);
    connection_->name = XInternAtom(d, "_NET_WM_NAME", False);
    connection_->utf8 = XInternAtom(d, "UTF8_STRING", False);
    connection_->protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    connection_->deleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);
}

XvfbServer::~XvfbServer() {
    if (connection_->display != nullptr)
        XCloseDisplay(connection_->display);
    server_->Stop();
}

ChildEnvironment XvfbServer::Environment() const {
    // A bare X server has no desktop session bus. Without this address libdbus, through which
    // Qt's X11 side looks for desktop services, would try to start a bus for the display (and
    // keeps memory of the failed attempt that the sanitizer runs report as leaked).
    return {.set = {{"DISPLAY", display_},
                    {"QT_QPA_PLATFORM", "xcb"},
                    {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}}};
}

// Only the root's direct children that are mapped and viewable are examined; those without
// _NET_WM_PID give an empty string and are skipped.
std::vector<unsigned long> XvfbServer::VisibleWindows(pid_t pid) const {
    ::Display* d = connection_->display;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<unsigned long> windows;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) == 0)
        return windows;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(d, children[i], &attributes) == 0 || attributes.map_state != IsViewable)
            continue;
        const std::string owner = connection_->Property(children[i], connection_->pid, XA_CARDINAL);
        if (owner.size() >= sizeof(long) && *reinterpret_cast<const long*>(owner.data()) == pid)
            windows.push_back(children[i]);
    }
    if (children != nullptr)
        XFree(children);
    return windows;
}

std::string XvfbServer::WindowName(unsigned long window) const {
    return connection_->Property(window, connection_->name, connection_->utf8);
}

// Each poll rescans and keeps the last match. except skips a known window with the same title, and
// 0 means none appeared within the limit.
unsigned long XvfbServer::WaitForWindow(pid_t pid, const std::string& title, std::chrono::milliseconds limit,
                                        unsigned long except) const {
    unsigned long found = 0;
    WaitFor(
        [&] {
            for (const unsigned long window : VisibleWindows(pid))
                if (window != except && WindowName(window) == title)
                    found = window;
            return found != 0;
        },
        limit);
    return found;
}

// Gone means the server no longer knows the window (the query fails, and its error is ignored) or
// the window is unmapped.
bool XvfbServer::WaitUntilGone(unsigned long window, std::chrono::milliseconds limit) const {
    return WaitFor(
        [&] {
            XWindowAttributes attributes{};
            return XGetWindowAttributes(connection_->display, window, &attributes) == 0 ||
                   attributes.map_state != IsViewable;
        },
        limit);
}

// Window 0 types into whatever has focus; otherwise xdotool focuses the window and waits for that
// before sending the keys 50 ms apart.
bool XvfbServer::TypeKeys(unsigned long window, const std::vector<std::string>& keys) const {
    std::vector<std::string> command{"xdotool"};
    if (window != 0)
        command.insert(command.end(), {"windowfocus", "--sync", std::to_string(window)});
    command.insert(command.end(), {"key", "--delay", "50"});
    command.insert(command.end(), keys.begin(), keys.end());
    ChildProcess xdotool(command, folder_.Native() / "xdotool.log", Environment());
    return xdotool.Wait(10s) == 0;
}

bool XvfbServer::Click(unsigned long window, double x, double y, int button) const {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(connection_->display, window, &attributes) == 0)
        return false;
    // x and y are fractions of the window's size: in a 400 by 300 window, 0.5 and 0.25 move to
    // (200, 75) within it before clicking.
    ChildProcess xdotool({"xdotool", "mousemove", "--sync", "--window", std::to_string(window),
                          std::to_string(static_cast<int>(attributes.width * x)),
                          std::to_string(static_cast<int>(attributes.height * y)), "click",
                          std::to_string(button)},
                         folder_.Native() / "xdotool.log", Environment());
    return xdotool.Wait(10s) == 0;
}

bool XvfbServer::SetKeyboardLayout(const std::string& layouts) const {
    ChildProcess setxkbmap({"setxkbmap", "-display", display_, layouts}, folder_.Native() / "setxkbmap.log");
    return setxkbmap.Wait(10s) == 0;
}

std::string XvfbServer::Clipboard() const {
    const std::filesystem::path output = folder_.Native() / "clipboard.txt";
    // Removed first, so the text read back comes only from this xclip run.
    std::filesystem::remove(output);
    ChildProcess xclip({"xclip", "-o", "-selection", "clipboard"}, output, Environment());
    return xclip.Wait(10s) == 0 ? ReadFile(output) : std::string();
}

// Sends WM_DELETE_WINDOW in a WM_PROTOCOLS client message, as a window manager does on a user's
// close, and syncs so it reaches the server before returning.
void XvfbServer::Close(unsigned long window) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = connection_->protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(connection_->deleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(connection_->display, window, False, NoEventMask, &event);
    XSync(connection_->display, False);
}

// The screen file is an XWD image: a header of big-endian 32-bit fields, the window name, the
// colour map, then the pixels, which at depth 24 are 32-bit words in the server's byte order.
QString XvfbServer::SaveScreen(const QString& name) const {
    XSync(connection_->display, False);
    const std::string file = ReadFile(folder_.Native() / "Xvfb_screen0");
    if (file.size() < 100)
        return {};
    const std::uint32_t headerSize = BigEndian32(file, 0);
    const auto width = static_cast<int>(BigEndian32(file, 16));
    const auto height = static_cast<int>(BigEndian32(file, 20));
    const bool lsbFirst = BigEndian32(file, 28) == 0; // LSBFirst: the words read as this machine's
    const std::uint32_t bitsPerPixel = BigEndian32(file, 44);
    const std::uint32_t bytesPerLine = BigEndian32(file, 48);
    const std::uint32_t colours = BigEndian32(file, 76);
    const std::size_t pixels = headerSize + colours * 12;
    // Accepts only 32-bit pixels in LSBFirst order, and only when the file holds height full
    // lines.
    if (bitsPerPixel != 32 || !lsbFirst || file.size() < pixels + std::size_t{bytesPerLine} * height)
        return {};
    // The QImage uses the file's bytes in place; it is saved while file is still alive.
    const QImage image(reinterpret_cast<const uchar*>(file.data() + pixels), width, height,
                       static_cast<qsizetype>(bytesPerLine), QImage::Format_RGB32);
    const QDir pictures(QStringLiteral(KESTROM_PICTURES_DIR));
    if (!pictures.mkpath(QStringLiteral(".")))
        return {};
    const QString path = pictures.filePath(name + QStringLiteral(".png"));
    return image.save(path) ? path : QString();
}

} // namespace testsupport
