#pragma once
// An HTTP/1.1 server on 127.0.0.1, on a port the kernel chooses, started by a test. It answers
// GET (and HEAD) with the files of a folder and can be told, per request path, to answer
// otherwise: another status, a redirect, headers or body late, slow, in pieces, held until the
// test releases them, or cut off after some bytes.
//
// It is also an HTTP proxy: an absolute-form request ("GET http://host:port/path HTTP/1.1") is
// answered as for the host it names, from the folder mapped to that host (MapHost), so tests
// reach fixed host names such as the common list's host through it; an unmapped host is 502,
// except 127.0.0.1 and localhost, answered from the root. Such requests can be made to need
// Basic proxy credentials (407 with Proxy-Authenticate when missing or wrong). An origin-form
// request is answered from the folder mapped to its Host header, else from the root.
//
// Paths: the target's path (query and fragment dropped) is percent-decoded to UTF-8 bytes and
// looked up below the folder; a ".." component is refused (403), a bad escape or a NUL is 400, a
// folder or a missing file 404. Every answer carries "Connection: close", and Content-Length
// unless it is endless. A file comes with Date, a strong ETag (of its modification time and size)
// and Last-Modified, or with that ETag marked weak alone; a GET with "Range: bytes=<first>-" is answered 206
// with the rest of the file when If-Range is absent or names the file as it is now (416 when the rest is
// empty), else with the whole file. An answer without Content-Length (endless, noLength) ends with the
// connection.
//
// Every request is recorded (request line and headers, as sent) and counted per decoded path,
// whatever its answer. One thread accepts and one thread serves each connection, so a held or
// slow answer never delays another; every public call is thread-safe. Stop and the destructor
// wake held and slow answers, close every connection and join every thread. Errors in Start
// throw std::runtime_error.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

// The base64 form of "user:password" that Basic credentials travel in.
std::string Base64(std::string_view s);

struct HttpRequestRecord {
    std::string method;
    std::string target;  // as sent: "/a%20b" or "http://host:port/a%20b"
    std::string version; // "HTTP/1.1"
    bool absoluteForm = false;
    std::string host; // the host asked for (absolute target, else Host header), lower case, no port
    std::string path; // the decoded path: "/a b"
    std::vector<std::pair<std::string, std::string>> headers; // in order, as sent

    // The first header of that name (compared without regard to case).
    std::optional<std::string> Header(std::string_view name) const;
};

// How the server answers one path. The default serves the file (200, or 404).
struct HttpBehaviour {
    int status = 0;         // 0: as above; 2xx: the file with this status; else this status, short body
    std::string location{}; // sent as Location when not empty (a 302 redirect, say)
    std::chrono::milliseconds headerDelay{0}; // wait before the response headers
    std::size_t chunkSize = 0;                // body bytes per send; 0: 64 KiB
    std::chrono::milliseconds chunkDelay{0};  // wait before each body chunk
    std::optional<std::uint64_t> dropAfter{}; // close the connection after this many body bytes
    std::optional<std::uint64_t> holdAfter{}; // after this many body bytes wait for ReleaseHold
    bool endless = false;       // no Content-Length; after the file, zero bytes until the client goes
    bool noLength = false;      // no Content-Length: the body ends when the connection does
    bool ignoreRanges = false;  // answer every GET with the whole file
    bool ignoreIfRange = false; // serve a range whatever If-Range names, as a proxy that drops it
    bool weakETagOnly = false;  // the file's ETag marked weak (W/), and no Last-Modified
    // Sent as the ETag in place of the file's own (marked weak with weakETagOnly); "": no ETag.
    std::optional<std::string> etag{};
    std::uint64_t partLongerBy = 0;  // a 206 brings this many zero bytes past the end of its range
    std::uint64_t partShorterBy = 0; // a 206 ends this many bytes before the end of its range
    // The reason phrase of a status answer quotes the request's Proxy-Authorization header.
    bool echoProxyAuthorization = false;
    std::string reason{}; // the reason phrase of a status answer, as bytes; empty: the usual one
};

class HttpTestServer {
public:
    // Starts at once, serving `root`.
    explicit HttpTestServer(std::filesystem::path root);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // After Stop, starts again on the same port (throws when it is taken meanwhile).
    void Start();
    // Ends every connection and stops listening: connections are then refused. Idempotent.
    void Stop();

    std::uint16_t Port() const;
    std::string Url() const;      // "http://127.0.0.1:port"
    std::string HostPort() const; // "127.0.0.1:port"

    // Requests for `host` (any port, case-insensitive) are answered from `root`.
    void MapHost(std::string host, std::filesystem::path root);
    // Proxy requests then need these Basic credentials; an empty user needs none.
    void RequireProxyAuth(std::string user, std::string password);

    // Replaces the behaviour of a decoded path ("/update/a.rar"); {} restores the default.
    void SetBehaviour(const std::string& path, HttpBehaviour behaviour);
    // Lets held answers of the path go on, and holds none of its later answers.
    void ReleaseHold(const std::string& path);
    // True once an answer of the path is being held; false after the timeout.
    bool WaitForHold(const std::string& path, std::chrono::milliseconds timeout);

    int RequestCount(const std::string& path) const;
    // The body bytes sent for the path so far, over all its answers.
    std::uint64_t BodyBytesSent(const std::string& path) const;
    // True once at least `count` requests of the path arrived; false after the timeout.
    bool WaitForRequests(const std::string& path, int count, std::chrono::milliseconds timeout);
    std::vector<HttpRequestRecord> Requests() const;

private:
    struct Connection {
        std::thread thread;
        int fd = -1;
        bool done = false;
    };

    void AcceptLoop();
    void Serve(Connection& connection);
    void Answer(int fd, const HttpRequestRecord& request);
    // Waits up to `delay`; false when the server stops meanwhile.
    bool Sleep(std::chrono::milliseconds delay);

    std::filesystem::path root_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool running_ = false;
    bool stopping_ = false;
    std::uint16_t port_ = 0;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    std::thread acceptThread_;
    std::list<Connection> connections_;

    std::map<std::string, std::filesystem::path> hosts_;
    std::string proxyCredentials_; // "user:password", empty: none needed
    std::map<std::string, HttpBehaviour> behaviours_;
    std::map<std::string, int> held_;
    std::map<std::string, int> counts_;
    std::map<std::string, std::uint64_t> bodyBytes_;
    std::vector<HttpRequestRecord> requests_;
};

} // namespace testsupport
