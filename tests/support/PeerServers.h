#pragma once
// Real peers for the tests of the CTest label "peers": nginx as the update server and tinyproxy
// as an HTTP proxy with Basic authentication. Each runs in the foreground as a child process of
// the test, as the current user (root included, as in CI), on a free loopback port, with its
// configuration, pid, log and temporary files in a temporary folder of its own; the constructor
// returns once the port accepts connections (throwing std::runtime_error, with the peer's log,
// when it does not) and the destructor stops the process and removes the folder.
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// One child process listening on a loopback port.
class PeerProcess {
public:
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    std::uint16_t Port() const { return port_; }
    std::string HostPort() const; // "127.0.0.1:port"
    std::string Url() const;      // "http://127.0.0.1:port"
    // The peer's own log and its standard output and error, for failure messages.
    std::string Log() const;

protected:
    PeerProcess() = default;
    const std::filesystem::path& Folder() const { return folder_.Native(); }
    // Tries a few free ports: `configure` writes the configuration for a port and returns the
    // command line; `log` is the file the peer logs to.
    void Launch(const std::function<std::vector<std::string>(std::uint16_t port)>& configure,
                std::filesystem::path log);

private:
    bool WaitUntilListening();
    void Kill();

    TempFolder folder_;
    std::filesystem::path log_;
    std::unique_ptr<ChildProcess> child_;
    std::uint16_t port_ = 0;
};

// nginx serving a folder, as the update server. It also answers absolute-form requests for any
// host from that folder, so it can stand behind tinyproxy as its upstream for fixed host names.
class NginxServer : public PeerProcess {
public:
    // `limitRate`, when given, is nginx's limit_rate of every answer ("4m": 4 MiB a second).
    explicit NginxServer(const std::filesystem::path& root, const std::string& limitRate = {});
    // The access log, one line per answer in nginx's combined format (status, body bytes).
    std::string AccessLog() const;
};

struct TinyproxyOptions {
    std::string user{};     // BasicAuth user; empty: no authentication
    std::string password{}; // BasicAuth password
    // Requests for hosts of this domain (".kestrom.example") go on, as to an upstream proxy, to
    // 127.0.0.1:upstreamPort (an NginxServer); all others go straight to the host they name.
    std::string upstreamDomain{};
    std::uint16_t upstreamPort = 0;
    // Requests for this host are refused (403), as a company's list of allowed sites would.
    std::string deniedHost{};
};

class TinyproxyServer : public PeerProcess {
public:
    explicit TinyproxyServer(const TinyproxyOptions& options);
};

} // namespace testsupport
