/*
 * Serves files from a root folder over HTTP/1.1 on a loopback port, and also answers absolute-form
 * requests as a proxy, so tests can drive a download client against it. Start binds the socket and
 * starts an accept thread, and each accepted connection gets its own thread running Serve, which
 * reads one request head, records it, answers through Answer and closes. Per-path HttpBehaviour
 * settings shape the answer: status, validators, ranges, delays, holds, drops, length skew and
 * endless bodies. All shared state lives under mutex_, and changed_ is notified on each new
 * request, hold, behaviour change and stop, which is what WaitForRequests and WaitForHold wait on.
 * Stop wakes the accept thread through a pipe, shuts down open sockets and joins every thread.
 */
#include "support/HttpTestServer.h"

#include <openssl/evp.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

// EVP_EncodeBlock writes 4 characters for every started 3 bytes, plus a NUL, hence the extra byte.
// The result is cut to the count it returns, so "user:pw" (7 bytes) gives 12 characters.
std::string Base64(std::string_view s) {
    std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

namespace {

// If the head grows past this size with no blank line, the server gives up and the connection ends
// unanswered.
constexpr std::size_t kMaxHead = 64 * 1024;
// Buffer size for reading and sending the body when a behaviour sets no chunkSize.
constexpr std::size_t kDefaultChunk = 64 * 1024;

std::string Lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    return Lower(a) == Lower(b);
}

// Leading spaces and tabs are removed; at the end a CR is removed as well.
std::string Trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r");
    return std::string(s.substr(first, last - first + 1));
}

// "Host:8080" -> "host"; a user part of an authority is dropped as well.
std::string HostOnly(std::string_view authority) {
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    // The port is cut only when everything after the last colon is digits, so "host:" also loses
    // its colon while "a:b" stays whole.
    if (const auto colon = authority.rfind(':');
        colon != std::string_view::npos &&
        authority.find_first_not_of("0123456789", colon + 1) == std::string_view::npos)
        authority = authority.substr(0, colon);
    return Lower(authority);
}

// Gives none when a '%' is not followed by two hex digits, as in "/a%4" or "/a%zz", and when the
// result holds a NUL; Parse then answers 400.
std::optional<std::string> PercentDecode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Both i + 1 and i + 2 must be valid indices: for "%41" at i = 0 with size 3, indices 1
        // and 2 are read.
        if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(s[i + 2])))
            return std::nullopt;
        out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
        i += 2;
    }
    if (out.find('\0') != std::string::npos)
        return std::nullopt;
    return out;
}

// Checks each '/'-separated segment, the last one included, so "/a/../b" and "/.." match while
// "/a..b" and "/..." do not.
bool HasDotDot(std::string_view path) {
    for (std::size_t start = 0; start <= path.size();) {
        const auto end = std::min(path.find('/', start), path.size());
        if (path.substr(start, end - start) == "..")
            return true;
        start = end + 1;
    }
    return false;
}

// Reason phrases for the statuses that the server or a behaviour uses; any other status gets
// "Status".
const char* Reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 407:
        return "Proxy Authentication Required";
    case 416:
        return "Range Not Satisfiable";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, so the send fails and the caller stops.
// After a partial send, the loop continues from where it ended.
bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = ::send(fd, data, size, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

// Without a length, the body ends when the connection does. An empty reason phrase: the usual one.
std::string Head(int status, std::optional<std::uint64_t> length, const std::string& extra, const char* type,
                 const std::string& reason = {}) {
    // Every answer closes the connection, so each connection carries exactly one request.
    return "HTTP/1.1 " + std::to_string(status) + " " + (reason.empty() ? Reason(status) : reason) + "\r\n" +
           (length ? "Content-Length: " + std::to_string(*length) + "\r\n" : std::string()) +
           "Content-Type: " + type + "\r\nConnection: close\r\n" + extra + "\r\n";
}

// The validators of a file as static file servers give them: an ETag of its modification time
// and size, and its modification time as an HTTP date.
std::string ETagOf(const struct stat& st) {
    // The tag holds three hex fields (seconds, nanoseconds and size) inside quotes, so any change
    // in time or size gives a new tag.
    char text[64];
    std::snprintf(text, sizeof text, "\"%llx.%lx-%llx\"", static_cast<unsigned long long>(st.st_mtim.tv_sec),
                  static_cast<long>(st.st_mtim.tv_nsec), static_cast<unsigned long long>(st.st_size));
    return text;
}

std::string HttpDate(std::time_t when) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // English names and UTC fields give the fixed HTTP date layout whatever the locale is.
    std::tm tm{};
    ::gmtime_r(&when, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

// The first byte of a "bytes=<first>-" range; other forms are not served as ranges.
std::optional<std::uint64_t> RangeFrom(const std::optional<std::string>& header) {
    // The "bytes=" test runs first, so back() is never called on an empty header.
    if (!header || header->rfind("bytes=", 0) != 0 || header->back() != '-')
        return std::nullopt;
    // The digits sit between "bytes=" and the trailing '-': "bytes=100-" (10 characters) gives
    // substr(6, 3) = "100", and "bytes=-" gives none.
    const std::string digits = header->substr(6, header->size() - 7);
    // Allowing at most 18 digits keeps stoull in range.
    if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoull(digits);
}

// A status answer with a one-line text body.
void SendShort(int fd, int status, const std::string& extra, bool headOnly, const std::string& reason = {}) {
    // The body is always built so that Content-Length is right even for HEAD, which sends only the
    // head.
    const std::string body = std::to_string(status) + " " + Reason(status) + "\n";
    std::string out = Head(status, body.size(), extra, "text/plain", reason);
    if (!headOnly)
        out += body;
    SendAll(fd, out.data(), out.size());
}

// Reads up to the blank line that ends the request head; the body (none for GET) is not read.
std::optional<std::string> ReadHead(int fd) {
    std::string head;
    char buf[4096];
    // Reading stops at the blank line, and anything received after it is dropped.
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (head.size() > kMaxHead)
            return std::nullopt;
        const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        head.append(buf, static_cast<std::size_t>(got));
    }
    return head.substr(0, head.find("\r\n\r\n"));
}

// Fills the request line, headers, host and decoded path; false for a request that is not HTTP.
bool Parse(const std::string& head, HttpRequestRecord& r) {
    std::size_t lineEnd = head.find("\r\n");
    const std::string line = head.substr(0, lineEnd);
    // The line is split at its first and last space, so "GET /a b HTTP/1.1" still parses, with
    // target "/a b".
    const auto sp1 = line.find(' ');
    const auto sp2 = line.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1)
        return false;
    r.method = line.substr(0, sp1);
    r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    r.version = line.substr(sp2 + 1);
    // Every later line is a header: lines without a colon are skipped, and names and values are
    // trimmed.
    while (lineEnd != std::string::npos) {
        const auto start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string h =
            head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const auto colon = h.find(':');
        if (colon != std::string::npos)
            r.headers.emplace_back(Trim(h.substr(0, colon)), Trim(h.substr(colon + 1)));
    }
    std::string path;
    // An absolute-form target marks a proxy request, and its host comes from the target; an
    // origin-form target takes its host from the Host header.
    if (EqualNoCase(std::string_view(r.target).substr(0, 7), "http://")) {
        r.absoluteForm = true;
        const std::string rest = r.target.substr(7);
        const auto slash = rest.find('/');
        r.host = HostOnly(rest.substr(0, slash));
        path = slash == std::string::npos ? "/" : rest.substr(slash);
    } else if (!r.target.empty() && r.target[0] == '/') {
        r.host = HostOnly(r.Header("Host").value_or(""));
        path = r.target;
    } else {
        return false;
    }
    // Query and fragment are cut before decoding, so "/f%3Fx?y" gives the path "/f?x".
    path = path.substr(0, path.find_first_of("?#"));
    const auto decoded = PercentDecode(path);
    if (!decoded)
        return false;
    r.path = *decoded;
    // The fields stay filled even when this returns false, and Serve records the request either
    // way.
    return r.version.rfind("HTTP/", 0) == 0;
}

class FileFd {
public:
    // fd_ is -1 when open fails, and callers check Get().
    explicit FileFd(const std::filesystem::path& p) : fd_(::open(p.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~FileFd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileFd(const FileFd&) = delete;
    FileFd& operator=(const FileFd&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

} // namespace

// Names match case-insensitively, and the first of several same-named headers wins.
std::optional<std::string> HttpRequestRecord::Header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (EqualNoCase(n, name))
            return v;
    return std::nullopt;
}

HttpTestServer::HttpTestServer(std::filesystem::path root) : root_(std::move(root)) {
    Start();
}

HttpTestServer::~HttpTestServer() {
    Stop();
}

void HttpTestServer::Start() {
    std::lock_guard lock(mutex_);
    if (running_)
        return;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("HttpTestServer: socket failed");
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On first start, a port_ of 0 lets the system choose. A restart binds the port_ left from the
    // earlier start, and getsockname below reads back the port actually bound.
    addr.sin_port = htons(port_);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(wakeFds_, O_CLOEXEC) != 0) {
        // errno is saved before close can change it.
        const std::string why = std::strerror(errno);
        ::close(fd);
        throw std::runtime_error("HttpTestServer: cannot listen on 127.0.0.1:" + std::to_string(port_) +
                                 ": " + why);
    }
    listenFd_ = fd;
    port_ = ntohs(addr.sin_port);
    stopping_ = false;
    running_ = true;
    acceptThread_ = std::thread(&HttpTestServer::AcceptLoop, this);
}

void HttpTestServer::Stop() {
    {
        std::lock_guard lock(mutex_);
        // A second or concurrent Stop returns here while the first one is still joining.
        if (!running_ || stopping_)
            return;
        stopping_ = true;
        // The byte on the pipe wakes poll in AcceptLoop. Shutting the sockets down makes blocked
        // recv and send calls in Serve threads fail, so those threads finish.
        [[maybe_unused]] const auto w = ::write(wakeFds_[1], "x", 1);
        for (auto& c : connections_)
            if (c.fd >= 0)
                ::shutdown(c.fd, SHUT_RDWR);
    }
    // The lock is already released here because every Serve thread takes mutex_ as it finishes.
    // The notify wakes Sleep calls and held transfers, which see stopping_ and end.
    changed_.notify_all();
    acceptThread_.join();
    // Only this thread touches the list now that the accept loop has ended.
    for (auto& c : connections_)
        c.thread.join();
    connections_.clear();
    ::close(listenFd_);
    ::close(wakeFds_[0]);
    ::close(wakeFds_[1]);
    // State is reset under the lock so that Port and a later Start see it consistently.
    std::lock_guard lock(mutex_);
    listenFd_ = wakeFds_[0] = wakeFds_[1] = -1;
    running_ = false;
}

std::uint16_t HttpTestServer::Port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

std::string HttpTestServer::HostPort() const {
    return "127.0.0.1:" + std::to_string(Port());
}

std::string HttpTestServer::Url() const {
    return "http://" + HostPort();
}

// Keys are lowercased so they match the host that Parse gets from HostOnly.
void HttpTestServer::MapHost(std::string host, std::filesystem::path root) {
    std::lock_guard lock(mutex_);
    hosts_[Lower(host)] = std::move(root);
}

void HttpTestServer::RequireProxyAuth(std::string user, std::string password) {
    std::lock_guard lock(mutex_);
    // An empty user turns the check off; otherwise "user:password" is compared with the Base64
    // part of Proxy-Authorization.
    proxyCredentials_ = user.empty() ? std::string() : user + ":" + password;
}

void HttpTestServer::SetBehaviour(const std::string& path, HttpBehaviour behaviour) {
    {
        std::lock_guard lock(mutex_);
        // The notify lets a transfer held on this path check again whether holdAfter is still set.
        behaviours_[path] = std::move(behaviour);
    }
    changed_.notify_all();
}

void HttpTestServer::ReleaseHold(const std::string& path) {
    {
        std::lock_guard lock(mutex_);
        // operator[] creates a default behaviour when none was set; only holdAfter changes, and
        // the other settings stay.
        behaviours_[path].holdAfter.reset();
    }
    changed_.notify_all();
}

bool HttpTestServer::WaitForHold(const std::string& path, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // held_ counts transfers waiting at their hold offset; Answer increments it and notifies
    // changed_.
    return changed_.wait_for(lock, timeout, [&] { return held_[path] > 0; });
}

std::uint64_t HttpTestServer::BodyBytesSent(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = bodyBytes_.find(path);
    return it == bodyBytes_.end() ? 0 : it->second;
}

int HttpTestServer::RequestCount(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
}

bool HttpTestServer::WaitForRequests(const std::string& path, int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // counts_ also includes requests that did not parse, under whatever path they left.
    return changed_.wait_for(lock, timeout, [&] { return counts_[path] >= count; });
}

std::vector<HttpRequestRecord> HttpTestServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool HttpTestServer::Sleep(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    // True when the full delay passed; false when Stop began during it, and callers then drop the
    // answer.
    return !changed_.wait_for(lock, delay, [&] { return stopping_; });
}

void HttpTestServer::AcceptLoop() {
    for (;;) {
        // Waits on the listening socket and the wake pipe together; any event on the pipe ends the
        // loop, even with a connection pending.
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept is ignored, and the loop polls again.
        if (fd < 0)
            continue;
        std::lock_guard lock(mutex_);
        // A connection marked done no longer needs the lock, so joining it here cannot wait long.
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (it->done) {
                it->thread.join();
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
        // stopping_ is checked under the same lock that Stop sets it under, so no connection is
        // added once Stop has begun shutting down the list.
        if (stopping_) {
            ::close(fd);
            return;
        }
        Connection& c = connections_.emplace_back();
        c.fd = fd;
        // The thread keeps a reference to its list element, so elements must stay in place while
        // others are added or erased; an element is erased only after its thread is joined.
        c.thread = std::thread([this, &c] { Serve(c); });
    }
}

void HttpTestServer::Serve(Connection& connection) {
    int fd;
    {
        std::lock_guard lock(mutex_);
        // fd is read under the lock because Stop reads connection.fd to shut the socket down.
        fd = connection.fd;
    }
    if (const auto head = ReadHead(fd)) {
        HttpRequestRecord request;
        // The request is recorded before it is answered, so WaitForRequests can return while the
        // answer is still being sent.
        const bool parsed = Parse(*head, request);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            ++counts_[request.path];
        }
        changed_.notify_all();
        if (parsed)
            Answer(fd, request);
        else
            SendShort(fd, 400, {}, false);
    }
    std::lock_guard lock(mutex_);
    // fd is set to -1 under the lock before close, so Stop never shuts down a descriptor number
    // that may already be reused.
    connection.fd = -1;
    ::close(fd);
    // done lets AcceptLoop join and erase this connection on its next accept.
    connection.done = true;
}

void HttpTestServer::Answer(int fd, const HttpRequestRecord& request) {
    std::filesystem::path root;
    HttpBehaviour behaviour;
    std::string credentials;
    {
        std::lock_guard lock(mutex_);
        root = root_;
        if (const auto it = hosts_.find(request.host); it != hosts_.end())
            root = it->second;
        else if (request.absoluteForm && request.host != "127.0.0.1" && request.host != "localhost")
            root.clear();
        // Behaviours are looked up by the exact decoded path and copied, so the answer uses one
        // fixed set even if a test changes them meanwhile.
        if (const auto it = behaviours_.find(request.path); it != behaviours_.end())
            behaviour = it->second;
        credentials = proxyCredentials_;
    }
    // Short answers pass on HEAD so that no body is sent. The reason is either the test's chosen
    // phrase or, with echoProxyAuthorization, the usual phrase followed by the Proxy-Authorization
    // value in parentheses.
    auto shortAnswer = [&](int status, const std::string& extra = {}) {
        // A proxy that echoes what it was sent quotes its credentials to whoever reads the answer.
        const std::string reason = behaviour.echoProxyAuthorization
                                       ? std::string(Reason(status)) + " (" +
                                             request.Header("Proxy-Authorization").value_or("") + ")"
                                       : behaviour.reason;
        SendShort(fd, status, extra, request.method == "HEAD", reason);
    };

    // Only absolute-form requests are asked for proxy credentials. The scheme word matches
    // case-insensitively and the encoded part must match exactly.
    if (request.absoluteForm && !credentials.empty()) {
        const std::string given = request.Header("Proxy-Authorization").value_or("");
        if (!EqualNoCase(given.substr(0, 6), "Basic ") || Trim(given.substr(6)) != Base64(credentials))
            return shortAnswer(407, "Proxy-Authenticate: Basic realm=\"kestrom-test\"\r\n");
    }
    // The checks run in this order: 407, 405, 502 and 403, then the header delay and any set
    // non-2xx status, then 404 for a missing file.
    if (request.method != "GET" && request.method != "HEAD")
        return shortAnswer(405, "Allow: GET, HEAD\r\n");
    if (root.empty())
        return shortAnswer(502);
    if (HasDotDot(request.path))
        return shortAnswer(403);
    // If Stop cuts the delay short, nothing is sent and Serve closes the connection.
    if (behaviour.headerDelay.count() > 0 && !Sleep(behaviour.headerDelay))
        return;
    const std::string location = behaviour.location.empty() ? "" : "Location: " + behaviour.location + "\r\n";
    const int status = behaviour.status == 0 ? 200 : behaviour.status;
    // A set status outside 2xx goes out as a short answer, with Location if one is set, and the
    // file is not looked up.
    if (status < 200 || status > 299)
        return shortAnswer(status, location);

    // relative_path drops the leading '/', so the request path is added below root instead of
    // replacing it.
    const std::filesystem::path file = root / std::filesystem::path(request.path).relative_path();
    FileFd in(file);
    struct stat st {};
    if (in.Get() < 0 || ::fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return shortAnswer(404, location);
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);
    // A set etag replaces the computed one. weakETagOnly adds the W/ prefix and, below, leaves out
    // Last-Modified.
    const std::string etag = (behaviour.weakETagOnly ? "W/" : "") + behaviour.etag.value_or(ETagOf(st));
    const std::string lastModified = HttpDate(st.st_mtim.tv_sec);
    std::string extra = location + "Date: " + HttpDate(std::time(nullptr)) + "\r\n";
    // An unset etag also compares unequal to "", so the ETag header is left out only when a test
    // sets the etag to an empty string.
    if (behaviour.etag != "")
        extra += "ETag: " + etag + "\r\n";
    if (!behaviour.weakETagOnly)
        extra += "Last-Modified: " + lastModified + "\r\n";
    if (!behaviour.ignoreRanges)
        extra += "Accept-Ranges: bytes\r\n";
    // A range is served only for the file as the client saw it (If-Range), else the whole file.
    std::uint64_t first = 0;
    int answerStatus = status;
    const std::optional<std::uint64_t> rangeFrom = RangeFrom(request.Header("Range"));
    const std::optional<std::string> ifRange = request.Header("If-Range");
    // A range is served only when the status is 200, ranges are not ignored, the header has the
    // "bytes=N-" form, and If-Range is absent, ignored, or equal to the ETag or Last-Modified
    // being sent.
    if (status == 200 && !behaviour.ignoreRanges && rangeFrom &&
        (!ifRange || behaviour.ignoreIfRange || *ifRange == etag || *ifRange == lastModified)) {
        // A start at or past the end gets 416 with the full size; for example, "bytes=1000-" on a
        // 1000-byte file.
        if (*rangeFrom >= fileSize)
            return shortAnswer(416, "Content-Range: bytes */" + std::to_string(fileSize) + "\r\n");
        first = *rangeFrom;
        answerStatus = 206;
        extra += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(fileSize - 1) + "/" +
                 std::to_string(fileSize) + "\r\n";
    }
    // For a 206 the body length can be skewed. A 1000-byte file served from 400 with partLongerBy
    // 10 gives 610 bytes, the last 10 being zeros past the file's end, while Content-Range still
    // ends at 999.
    const std::uint64_t size =
        fileSize - first + (answerStatus == 206 ? behaviour.partLongerBy - behaviour.partShorterBy : 0);
    const std::string head =
        Head(answerStatus,
             behaviour.endless || behaviour.noLength ? std::nullopt : std::optional<std::uint64_t>(size),
             extra, "application/octet-stream");
    if (!SendAll(fd, head.data(), head.size()) || request.method == "HEAD")
        return;

    // This local copy is reset after its one pause, so each transfer stops at most once.
    std::optional<std::uint64_t> hold = behaviour.holdAfter;
    // At the hold offset the transfer adds itself to held_, wakes WaitForHold, and waits until
    // holdAfter is cleared, the behaviour is removed or Stop begins. It returns false only on
    // Stop.
    auto holdHere = [&](std::uint64_t sent) {
        if (!hold || *hold != sent)
            return true;
        hold.reset();
        std::unique_lock lock(mutex_);
        ++held_[request.path];
        changed_.notify_all();
        changed_.wait(lock, [&] {
            const auto it = behaviours_.find(request.path);
            return stopping_ || it == behaviours_.end() || !it->second.holdAfter;
        });
        --held_[request.path];
        return !stopping_;
    };
    std::vector<char> buffer(behaviour.chunkSize == 0 ? kDefaultChunk : behaviour.chunkSize);
    std::uint64_t sent = 0;
    while (sent < size || behaviour.endless) {
        // After dropAfter bytes the answer ends, and Serve closes the connection mid-body.
        if (!holdHere(sent) || (behaviour.dropAfter && sent >= *behaviour.dropAfter))
            return;
        if (sent >= size) {
            // The endless part: zero bytes, as fast as the client takes them.
            std::fill(buffer.begin(), buffer.end(), '\0');
            if ((behaviour.chunkDelay.count() > 0 && !Sleep(behaviour.chunkDelay)) ||
                !SendAll(fd, buffer.data(), buffer.size()))
                return;
            sent += buffer.size();
            continue;
        }
        // n is cut so that sent lands exactly on the hold and drop offsets; with a hold at 100 and
        // 64 KiB chunks, the first send is 100 bytes.
        std::uint64_t n = std::min<std::uint64_t>(buffer.size(), size - sent);
        if (hold && *hold > sent)
            n = std::min(n, *hold - sent);
        if (behaviour.dropAfter)
            n = std::min(n, *behaviour.dropAfter - sent);
        if (behaviour.chunkDelay.count() > 0 && !Sleep(behaviour.chunkDelay))
            return;
        ssize_t got = static_cast<ssize_t>(n);
        // pread may return less than n. Only what it read is sent and counted, and a read of 0 or
        // an error ends the body.
        if (first + sent < fileSize)
            got = ::pread(in.Get(), buffer.data(), n, static_cast<off_t>(first + sent));
        else
            std::fill_n(buffer.begin(), n, '\0'); // past the end of the range
        if (got <= 0 || !SendAll(fd, buffer.data(), static_cast<std::size_t>(got)))
            return;
        sent += static_cast<std::uint64_t>(got);
        {
            std::lock_guard lock(mutex_);
            // bodyBytes_ counts only the bytes sent in this part of the loop, not the endless
            // zeros.
            bodyBytes_[request.path] += static_cast<std::uint64_t>(got);
        }
    }
    // A hold set at the body's full length takes effect here, after the last byte and before the
    // connection closes.
    holdHere(sent);
}

} // namespace testsupport
