/*
 * Starts nginx and tinyproxy as foreground children on loopback ports for tests.
 * PeerProcess::Launch asks the kernel for a free port and lets a subclass callback write the
 * peer's configuration for that port and return its command line. It then starts the child with
 * its output in output.log of the peer's temporary folder and polls the port until it accepts
 * connections. A start that fails is killed and retried on a new port, up to five times. The two
 * constructors differ only in the configuration they write.
 */
#include "support/PeerServers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace testsupport {
namespace {

using namespace std::chrono_literals;

// Owns one IPv4 stream socket for the length of a helper call; SOCK_CLOEXEC keeps it out of
// children started meanwhile. A failed socket() leaves -1, on which bind or connect then fails.
class Socket {
public:
    Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
}

// A port the kernel has just handed out. Another process may take it before the peer binds it;
// Launch then tries again with another.
std::uint16_t FreePort() {
    Socket s;
    sockaddr_in addr = Loopback(0);
    socklen_t len = sizeof addr;
    // Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket
    // closes on return, so the peer can bind the port.
    if (::bind(s.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(s.Get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("no free loopback port");
    return ntohs(addr.sin_port);
}

bool Accepts(std::uint16_t port) {
    Socket s;
    const sockaddr_in addr = Loopback(port);
    // A successful connect means the peer listens; the probe connection closes at once with the
    // Socket.
    return ::connect(s.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

// nginx and tinyproxy live in /usr/sbin and /usr/bin, which a non-root PATH may lack.
std::string Program(const std::string& name) {
    // The first of these folders holding an executable file of that name wins; otherwise the bare
    // name is returned unchanged.
    for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/usr/local/sbin/", "/usr/local/bin/"})
        if (::access((dir + name).c_str(), X_OK) == 0)
            return dir + name;
    return name;
}

std::string Quoted(const std::filesystem::path& p) {
    // Keeps paths with spaces as one token in the configuration files.
    return "\"" + p.string() + "\"";
}

} // namespace

PeerProcess::~PeerProcess() {
    // Runs before the members are destroyed, so the child is stopped before its TempFolder is
    // removed.
    Kill();
}

std::string PeerProcess::HostPort() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::string PeerProcess::Url() const {
    return "http://" + HostPort();
}

std::string PeerProcess::Log() const {
    return ReadFile(log_) + ReadFile(folder_.Native() / "output.log");
}

void PeerProcess::Launch(const std::function<std::vector<std::string>(std::uint16_t port)>& configure,
                         std::filesystem::path log) {
    log_ = std::move(log);
    // configure runs once per attempt, so it must write the whole configuration anew for each
    // port. args must not be empty, since args[0] is resolved through Program.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = FreePort();
        std::vector<std::string> args = configure(port_);
        args[0] = Program(args[0]);
        child_ = std::make_unique<ChildProcess>(args, folder_.Native() / "output.log");
        if (WaitUntilListening())
            return;
        // Stops the failed child before the next port is tried.
        Kill();
    }
    // Reached after five failed attempts; the message carries the last attempt's logs.
    throw std::runtime_error("peer did not start:\n" + Log());
}

bool PeerProcess::WaitUntilListening() {
    // Polls every 10 ms for up to 20 s, returning false early once the child has ended.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!child_->Running())
            return false; // it ended: most likely the port was taken meanwhile
        if (Accepts(port_))
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

void PeerProcess::Kill() {
    // A second call finds child_ empty and does nothing.
    if (child_)
        child_->Stop();
    child_.reset();
}

NginxServer::NginxServer(const std::filesystem::path& root, const std::string& limitRate) {
    const auto dir = Folder();
    // As root, nginx would switch to "nobody", who cannot read a private temporary folder.
    std::string user;
    // The user line names the current user and group; when either lookup fails no user line is
    // written.
    if (::geteuid() == 0) {
        const passwd* pw = ::getpwuid(::geteuid());
        const group* gr = ::getgrgid(::getegid());
        if (pw != nullptr && gr != nullptr)
            user = "user " + std::string(pw->pw_name) + " " + gr->gr_name + ";\n";
    }
    Launch(
        [&](std::uint16_t port) {
            // daemon off and master_process off keep nginx in one foreground process, the child
            // itself, so stopping the child stops the server. The pid file, logs and every
            // temporary path lie in the peer folder; limit_rate is left out when limitRate is
            // empty.
            WriteFile(dir / "nginx.conf",
                      "daemon off;\n"
                      "master_process off;\n" +
                          user + "pid " + Quoted(dir / "nginx.pid") + ";\nerror_log " +
                          Quoted(dir / "error.log") +
                          " info;\n"
                          "events { worker_connections 64; }\n"
                          "http {\n"
                          "  default_type application/octet-stream;\n"
                          "  access_log " +
                          Quoted(dir / "access.log") + ";\n  client_body_temp_path " + Quoted(dir / "body") +
                          ";\n  proxy_temp_path " + Quoted(dir / "proxy") + ";\n  fastcgi_temp_path " +
                          Quoted(dir / "fastcgi") + ";\n  uwsgi_temp_path " + Quoted(dir / "uwsgi") +
                          ";\n  scgi_temp_path " + Quoted(dir / "scgi") +
                          ";\n"
                          "  server {\n"
                          "    listen 127.0.0.1:" +
                          std::to_string(port) +
                          ";\n"
                          "    server_name _;\n" +
                          (limitRate.empty() ? std::string() : "    limit_rate " + limitRate + ";\n") +
                          "    root " + Quoted(root) +
                          ";\n"
                          "  }\n"
                          "}\n");
            // -p sets the prefix folder and -e the error log used before the configuration is
            // read.
            return std::vector<std::string>{"nginx",
                                            "-p",
                                            dir.string(),
                                            "-c",
                                            (dir / "nginx.conf").string(),
                                            "-e",
                                            (dir / "error.log").string()};
        },
        dir / "error.log");
}

std::string NginxServer::AccessLog() const {
    return ReadFile(Folder() / "access.log");
}

TinyproxyServer::TinyproxyServer(const TinyproxyOptions& options) {
    const auto dir = Folder();
    Launch(
        [&](std::uint16_t port) {
            // Listen and Allow keep the proxy to loopback clients.
            std::string conf = "Port " + std::to_string(port) +
                               "\n"
                               "Listen 127.0.0.1\n"
                               "Timeout 60\n"
                               "MaxClients 20\n"
                               "Allow 127.0.0.1\n"
                               "LogLevel Info\n"
                               "LogFile " +
                               Quoted(dir / "tinyproxy.log") + "\nPidFile " + Quoted(dir / "tinyproxy.pid") +
                               "\n";
            // Authentication is configured only when a user is given.
            if (!options.user.empty())
                conf += "BasicAuth " + options.user + " " + options.password + "\n";
            if (!options.upstreamDomain.empty())
                conf += "Upstream http 127.0.0.1:" + std::to_string(options.upstreamPort) + " \"" +
                        options.upstreamDomain + "\"\n";
            // The denied host is written as one fnmatch pattern in a filter file.
            if (!options.deniedHost.empty()) {
                WriteFile(dir / "filter", options.deniedHost + "\n");
                conf += "Filter " + Quoted(dir / "filter") + "\nFilterType fnmatch\n";
            }
            WriteFile(dir / "tinyproxy.conf", conf);
            // -d keeps tinyproxy in the foreground as the child process.
            return std::vector<std::string>{"tinyproxy", "-d", "-c", (dir / "tinyproxy.conf").string()};
        },
        dir / "tinyproxy.log");
}

} // namespace testsupport
