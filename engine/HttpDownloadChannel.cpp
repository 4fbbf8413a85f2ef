#include "engine/HttpDownloadChannel.h"

#include "foundation/Helpers.h"
#include "foundation/LumbrakeApp.h"
#include "foundation/Secrets.h"
#include "foundation/SettingsAccess.h"
#include "platform/Environment.h"

#include <curl/curl.h>
#include <curl/header.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// A dead peer must not hang a job: a connection gets a minute to be made, and a transfer that
// brings less than 1 KiB in a minute is given up, however it spreads its bytes (one byte now and
// then keeps no request alive). Both are far beyond what a working server needs.
constexpr long kConnectTimeoutMs = 60000;
constexpr std::chrono::seconds kRateWindow{60};
constexpr std::uint64_t kRateFloorBytes = 1024;
std::atomic<long> connectTimeoutMs{kConnectTimeoutMs};
std::atomic<long> rateWindowSeconds{0}; // 0: kRateWindow, as the environment may shorten it

std::atomic<bool> abortTestsIgnored{false}; // tests only

// A request that is being sent goes out before a stop ends it, unless even that takes longer.
constexpr std::chrono::seconds kSendBeforeAbort{1};

std::chrono::seconds RateWindow() {
    const long test = rateWindowSeconds.load();
    return test > 0 ? std::chrono::seconds(test)
                    : platform::ShortenedBound("KESTROM_RATE_WINDOW_SECONDS", kRateWindow);
}

// How long one wait for network activity may last before the transfer is driven again; curl
// shortens it to its own timers, so this only bounds a wait nothing else would end.
constexpr int kPollMs = 1000;

// What curl takes from the socket in one read: its largest buffer instead of the default
// 16 KiB, so that a block of 1 MiB arrives in a few reads rather than sixty-four.
constexpr long kReceiveBufferBytes = 512L * 1024;

constexpr const char* kAgent = "Kestrom";

void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool IsUnsafe(unsigned char c) {
    return c <= 0x20 || c >= 0x7F || std::strchr("\"<>^`{|}#", c) != nullptr;
}

void AppendEscape(std::string& out, unsigned char c) {
    static const char hex[] = "0123456789ABCDEF";
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 15];
}

// Percent-encodes what a browser would not send as it stands; '#' too, so that it reaches the
// server as part of the name instead of starting a fragment. In a file name ('isName') every
// character that would change what the request names is a character of the name: '%' is no
// escape and '?' starts no query. Backslashes separate segments.
std::string EncodePath(std::string_view text, bool isName) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            out += '/';
        } else if (IsUnsafe(c) || (isName && (c == '%' || c == '?'))) {
            AppendEscape(out, c);
        } else {
            out += ch;
        }
    }
    return out;
}

// Removes "." and ".." segments from the path part (before any query), as a browser does.
std::string RemoveDotSegments(const std::string& pathAndQuery) {
    const size_t q = pathAndQuery.find('?');
    const std::string path = pathAndQuery.substr(0, q);
    const std::string query = q == std::string::npos ? std::string() : pathAndQuery.substr(q);
    std::vector<std::string> kept;
    size_t start = 1; // the path begins with '/'
    bool trailingSlash = false;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string segment = path.substr(start, end - start);
        trailingSlash = end == path.size() ? (segment == "." || segment == "..") : false;
        if (segment == "..") {
            if (!kept.empty())
                kept.pop_back();
        } else if (segment != ".") {
            kept.push_back(segment);
        }
        start = end + 1;
    }
    std::string out;
    for (const auto& s : kept)
        out += "/" + s;
    if (out.empty() || trailingSlash)
        out += "/";
    return out + query;
}

// The variable as desktops set it: the lower-case name, or the upper-case one when the lower-case
// one is unset (a lower-case one that is set but empty still counts).
std::string Environment(const char* lower, const char* upper) {
    const char* value = std::getenv(lower);
    if (value == nullptr)
        value = std::getenv(upper);
    return value != nullptr ? std::string(value) : std::string();
}

// Every byte but the unreserved characters of a URL as an escape.
std::string PercentEncoded(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
            c == '.' || c == '_' || c == '~')
            out += ch;
        else
            AppendEscape(out, c);
    }
    return out;
}

// The login and password as CURLOPT_PROXYUSERPWD takes them. libcurl percent-decodes both parts
// of that option in every version (the separate user name and password options only in some),
// so each is handed over encoded, and the proxy gets exactly the bytes stored, whatever they
// hold ('%', ':', '@').
std::string ProxyUserPassword(const std::string& login, const std::string& password) {
    return PercentEncoded(login) + ":" + PercentEncoded(password);
}

// Whether a second percent-decoding would change the text: it holds a '%' and two hex digits.
bool HoldsAnEscape(std::string_view text) {
    for (size_t at = text.find('%'); at != std::string_view::npos && at + 2 < text.size();
         at = text.find('%', at + 1))
        if (std::isxdigit(static_cast<unsigned char>(text[at + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[at + 2])))
            return true;
    return false;
}

// How the login and password are offered. Any scheme the proxy asks for, in answer to its
// challenge; but libcurl before 8.8 decodes them once more for every connection of a transfer,
// the answer to a challenge included, which changes a login or password holding an escape of its
// own. Such a one goes with the first request, as only Basic sends it: then every libcurl version
// decodes it exactly once.
long ProxyAuthSchemes(const std::string& login, const std::string& password) {
    return HoldsAnEscape(login) || HoldsAnEscape(password) ? CURLAUTH_BASIC : CURLAUTH_ANY;
}

// A response header of the last answer, or empty.
std::string ResponseHeader(CURL* easy, const char* name) {
    curl_header* header = nullptr;
    if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || header->value == nullptr)
        return {};
    return header->value;
}

// The entity tag without its weak indicator: what the weak comparison compares (RFC 9110
// 8.8.3.2).
std::string_view OpaqueTag(std::string_view etag) {
    return etag.substr(0, 2) == "W/" ? etag.substr(2) : etag;
}

// What an answer says of its body (RFC 9110 8.8): its entity tag as sent, weak or strong, and
// its Last-Modified; empty where it sends none.
struct Validators {
    std::string etag;
    std::string lastModified;

    static Validators Of(CURL* easy) {
        return {ResponseHeader(easy, "ETag"), ResponseHeader(easy, "Last-Modified")};
    }

    bool HasStrongETag() const { return !etag.empty() && OpaqueTag(etag).size() == etag.size(); }
    // What If-Range may carry, which must be a strong validator: the strong entity tag, else the
    // date; empty when there is neither, and then no range can be asked for.
    const std::string& ForIfRange() const { return HasStrongETag() ? etag : lastModified; }

    // Whether `answer` is of the body these validators came with. An entity tag decides by the
    // weak comparison (the opaque tags equal, W/ ignored), the date where there is none; a `part`
    // that is to be joined to the blocks written must also match what If-Range carried, exactly.
    // With neither the body cannot be told apart, and the answer is taken as the same.
    bool SameBody(const Validators& answer, bool part) const {
        if (etag.empty() && lastModified.empty())
            return true;
        if (!etag.empty() && (answer.etag.empty() || OpaqueTag(answer.etag) != OpaqueTag(etag)))
            return false;
        if (part)
            return HasStrongETag() ? answer.etag == etag : answer.lastModified == lastModified;
        return !etag.empty() || answer.lastModified == lastModified;
    }
};

// Whether a Content-Range value is "bytes <first>-<length - 1>/<length>" exactly.
bool IsRangeToEnd(std::string_view value, curl_off_t first, curl_off_t length) {
    const std::string expected =
        "bytes " + std::to_string(first) + "-" + std::to_string(length - 1) + "/" + std::to_string(length);
    return value == expected;
}

} // namespace

struct HttpDownloadChannel::Session {
    CURLM* multi = nullptr;
    int mode = -1;
    std::string proxy;   // modes 1 and 2; empty in mode 1: direct
    std::string noProxy; // mode 1 only
    // What the last whole-body answer said of the body, so that a resume can ask for the rest
    // of that same body and tell whether an answer still is that body: its validators, and its
    // length (-1: not given).
    Validators validators;
    curl_off_t length = -1;
    // Every login and password the session's requests may carry, however they were written:
    // those of the settings and the proxy variables, and of the URL the channel was opened with.
    Secrets secrets;

    ~Session() {
        if (multi)
            curl_multi_cleanup(multi);
    }
};

// One GET on the session, with the state of the pull: the caller's block, the body offset of
// the next byte from the network, and the bytes of the last chunk that did not fit the block.
struct HttpDownloadChannel::Request {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    char errorText[CURL_ERROR_SIZE] = {};
    const Secrets* secrets = nullptr; // the session's

    std::string reason; // of the last status line received
    bool waitingForHeaders = true;
    bool bodySeen = false;
    bool holding = false; // the write callback paused the transfer
    bool done = false;
    CURLcode result = CURLE_OK;
    // The most body bytes, counted from the start of the whole body, that the answer may
    // bring (0: no limit), what a longer one is told as, and whether the write callback refused
    // a byte past it.
    std::uint64_t bodyLimit = 0;
    std::string limitText;
    bool overLimit = false;

    // The rate floor: the time this request has spent waiting for the transfer since the
    // current window began (time outside the channel's calls does not count), and the body
    // bytes received when it began.
    const std::function<bool()>* abortTest = nullptr;
    std::chrono::steady_clock::duration window{};
    std::chrono::steady_clock::duration windowTime{};
    std::chrono::steady_clock::time_point lastTick{};
    std::uint64_t windowReceived = 0;

    char* block = nullptr;
    std::size_t blockLength = 0;
    std::uint64_t blockStart = 0;
    std::uint64_t received = 0; // body bytes taken from the transfer so far
    std::string spill;          // the body bytes just before `received` that followed a full block

    ~Request() {
        if (easy) {
            if (multi)
                curl_multi_remove_handle(multi, easy);
            curl_easy_cleanup(easy);
        }
        curl_slist_free_all(headers);
    }

    // curl's text quotes what it could not use, a proxy text with its password included.
    std::string ErrorText() const {
        if (overLimit)
            return limitText;
        return secrets->Hide(errorText[0] != '\0' ? std::string(errorText) : curl_easy_strerror(result));
    }

    // Lowers the limit of the body to `bytes` (0: none), told as `text` when it is crossed.
    void LimitBody(std::uint64_t bytes, std::string text) {
        if (bytes != 0 && (bodyLimit == 0 || bytes <= bodyLimit)) {
            bodyLimit = bytes;
            limitText = std::move(text);
        }
    }

    // A call of the channel begins to wait for the transfer.
    void StartTicking() { lastTick = std::chrono::steady_clock::now(); }

    // Once per turn of a waiting loop: a stop asked for (once `mayAbort`), or too few bytes in
    // the window, ends the request.
    void CheckProgress(bool mayAbort = true) {
        if (mayAbort && !abortTestsIgnored && abortTest != nullptr && *abortTest && (*abortTest)())
            throw ERR("Transfer stopped at the program's request");
        const auto now = std::chrono::steady_clock::now();
        windowTime += now - lastTick;
        lastTick = now;
        if (windowTime < window)
            return;
        if (received - windowReceived < kRateFloorBytes)
            throw ERR("Operation too slow. Less than " + std::to_string(kRateFloorBytes) +
                      " bytes received in " +
                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(window).count()) +
                      " seconds");
        windowTime = {};
        windowReceived = received;
    }

    // Takes every byte it is given unless the block is already full (or the caller has not asked
    // for a block yet): then the transfer pauses and curl hands the same bytes again later.
    static size_t OnBody(char* data, size_t, size_t count, void* user) {
        Request& r = *static_cast<Request*>(user);
        r.bodySeen = true;
        if (r.waitingForHeaders || r.blockLength == kBlockSize) {
            r.holding = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        if (r.bodyLimit != 0 && r.received + count > r.bodyLimit) {
            r.overLimit = true;
            return 0; // curl ends the transfer with a write error
        }
        size_t used = 0;
        if (r.received < r.blockStart)
            used = static_cast<size_t>(std::min<std::uint64_t>(count, r.blockStart - r.received));
        const size_t copy = std::min(count - used, kBlockSize - r.blockLength);
        std::memcpy(r.block + r.blockLength, data + used, copy);
        r.blockLength += copy;
        used += copy;
        r.spill.append(data + used, count - used);
        r.received += count;
        return count;
    }

    // Every response of the request passes here (a proxy's challenge before the answer to the
    // retry, say); its status line is the one whose reason phrase counts.
    static size_t OnHeader(char* data, size_t, size_t count, void* user) {
        Request& r = *static_cast<Request*>(user);
        std::string_view line(data, count);
        if (line.substr(0, 5) == "HTTP/") {
            const size_t code = line.find(' ');
            const size_t text = code == std::string_view::npos ? code : line.find(' ', code + 1);
            line = text == std::string_view::npos ? std::string_view() : line.substr(text + 1);
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
                line.remove_suffix(1);
            r.reason.assign(line);
        }
        return count;
    }

    void Perform() {
        int running = 0;
        const CURLMcode code = curl_multi_perform(multi, &running);
        if (code != CURLM_OK)
            throw ERR(curl_multi_strerror(code));
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                done = true;
                result = msg->data.result;
            }
        }
    }

    void Wait() {
        const CURLMcode code = curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
        if (code != CURLM_OK)
            throw ERR(curl_multi_strerror(code));
    }

    void Resume() {
        holding = false;
        const CURLcode code = curl_easy_pause(easy, CURLPAUSE_CONT);
        if (code != CURLE_OK) {
            result = code;
            throw ERR(ErrorText());
        }
    }
};

HttpDownloadChannel::HttpDownloadChannel() = default;

HttpDownloadChannel::~HttpDownloadChannel() {
    Close();
    buffer.reset();
}

void HttpDownloadChannel::SetTimeoutsForTest(long connectMs, long windowSeconds) {
    connectTimeoutMs = connectMs > 0 ? connectMs : kConnectTimeoutMs;
    rateWindowSeconds = windowSeconds > 0 ? windowSeconds : 0;
}

void HttpDownloadChannel::IgnoreAbortTestsForTest(bool ignore) {
    abortTestsIgnored = ignore;
}

bool HttpDownloadChannel::Open(const std::string& folderUrl, const std::string& name) {
    Close();
    SettingsAccess* settings = theApp.GetSettings();
    auto newSession = std::make_unique<Session>();
    newSession->mode = settings->GetInt(ProxyServerRegim, -1);
    if (newSession->mode == 2) {
        newSession->proxy = "http://" + settings->GetProxyString(ProxyHttp).value_or("");
        const int proxyPort = settings->GetInt(ProxyServerPort, -1);
        if (proxyPort >= 0)
            newSession->proxy += ":" + std::to_string(proxyPort);
    } else if (newSession->mode == 1) {
        newSession->proxy = Environment("http_proxy", "HTTP_PROXY");
        newSession->noProxy = Environment("no_proxy", "NO_PROXY");
    }
    newSession->secrets = Secrets::OfRequests(settings);
    if (!buffer)
        buffer = std::make_unique<char[]>(kBlockSize);

    InitCurlOnce();
    newSession->multi = curl_multi_init();
    if (!newSession->multi)
        throw ERR("the HTTP session cannot be created");
    session = std::move(newSession);

    // The folder URL is taken as written apart from its unsafe characters; the name is a file
    // name, so a '%' or '?' in it is a character of the name, not an escape or a query.
    const std::string full = EncodePath(folderUrl, false) + EncodePath(name, true);
    // A URL that cannot be split is named with everything up to its last '@' hidden, where a
    // password as typed may end.
    const auto refuse = [&] {
        session->secrets.AddUrl(full);
        url = session->secrets.Hide(full);
        return false;
    };
    const size_t scheme = full.find("://");
    if (scheme == std::string::npos)
        return refuse();
    const std::string rest = full.substr(scheme + 3);
    const size_t pathStart = rest.find_first_of("/?");
    std::string authority = rest.substr(0, pathStart);
    std::string path = pathStart == std::string::npos ? "/" : rest.substr(pathStart);
    if (path[0] == '?')
        path = "/" + path;

    // Credentials written into the URL never reach the server.
    session->secrets.AddUrl(authority);
    if (const size_t at = authority.rfind('@'); at != std::string::npos)
        authority.erase(0, at + 1);
    std::string newHost = authority;
    int newPort = 80;
    const size_t bracket = authority.rfind(']');
    const size_t colon = authority.rfind(':');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        newHost = authority.substr(0, colon);
        const std::string digits = authority.substr(colon + 1);
        if (!digits.empty()) {
            if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
                return refuse();
            newPort = std::stoi(digits);
            if (newPort < 1 || newPort > 65535)
                return refuse();
        }
    }
    if (newHost.empty())
        return refuse();

    host = newHost;
    port = newPort;
    object = RemoveDotSegments(path);
    url = "http://" + host + (port == 80 ? "" : ":" + std::to_string(port)) + object;
    connection = true;
    return true;
}

bool HttpDownloadChannel::SendRequest(std::uint32_t fromBlock) {
    if (!session || !connection)
        return false;
    // The rest of the body is asked for only where the server can tell it is still the body
    // the earlier blocks came from (If-Range), and where a rest is left (a range that starts
    // at the end would be refused).
    const curl_off_t offset = static_cast<curl_off_t>(fromBlock) * static_cast<curl_off_t>(kBlockSize);
    const bool ranged =
        fromBlock > 0 && !session->validators.ForIfRange().empty() && offset < session->length;
    CloseRequest();
    auto r = std::make_unique<Request>();
    r->multi = session->multi;
    r->secrets = &session->secrets;
    r->block = buffer.get();
    r->LimitBody(bodyLimit, "Response body longer than the expected " + std::to_string(bodyLimit) + " bytes");
    r->abortTest = &abortTest;
    r->window = RateWindow();
    r->easy = curl_easy_init();
    if (!r->easy)
        return false;
    CURL* easy = r->easy;

    // The reload of a no-cache request: always from the server, through any cache on the way.
    r->headers = curl_slist_append(r->headers, "Cache-Control: no-cache");
    r->headers = curl_slist_append(r->headers, "Pragma: no-cache");
    const std::string range = std::to_string(offset) + "-";
    if (ranged) {
        r->headers = curl_slist_append(r->headers, ("If-Range: " + session->validators.ForIfRange()).c_str());
        curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
    }

    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L); // the object path is sent as built
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, r->headers);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, kAgent);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, r->errorText);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Request::OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, r.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Request::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, r.get());
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs.load());

    switch (session->mode) {
    case 1: // the environment as read by Open; curl's own reading knows only lower-case names
        curl_easy_setopt(easy, CURLOPT_PROXY, session->proxy.c_str());
        curl_easy_setopt(easy, CURLOPT_NOPROXY, session->noProxy.c_str());
        break;
    case 2:
        curl_easy_setopt(easy, CURLOPT_PROXY, session->proxy.c_str());
        curl_easy_setopt(easy, CURLOPT_NOPROXY, ""); // no bypass list, whatever no_proxy says
        break;
    default:
        curl_easy_setopt(easy, CURLOPT_PROXY, ""); // direct, whatever http_proxy says
        break;
    }
    // Read anew for every request; offered to the proxy only (ProxyAuthSchemes).
    if (SettingsAccess* settings = theApp.GetSettings(); settings->GetInt(ProxyServerRegim, -1) != 0) {
        const std::string login = settings->GetProxyString(ProxyLogin).value_or("");
        const std::string password = settings->GetProxyString(ProxyPassword).value_or("");
        session->secrets.AddLogin(login, password);
        if (!login.empty() || !password.empty())
            curl_easy_setopt(easy, CURLOPT_PROXYUSERPWD, ProxyUserPassword(login, password).c_str());
        curl_easy_setopt(easy, CURLOPT_PROXYAUTH, ProxyAuthSchemes(login, password));
    }

    if (curl_multi_add_handle(session->multi, easy) != CURLM_OK)
        return false;
    request = std::move(r);

    // The headers are in once the first body bytes arrive (held back until a block is asked
    // for) or the transfer has ended.
    Request& req = *request;
    req.StartTicking();
    const auto sendStart = std::chrono::steady_clock::now();
    for (;;) {
        req.Perform();
        if (req.bodySeen || req.done)
            break;
        req.Wait();
        long sent = 0;
        curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &sent);
        req.CheckProgress(sent > 0 || std::chrono::steady_clock::now() - sendStart >= kSendBeforeAbort);
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (req.done && req.result != CURLE_OK && status == 0)
        throw ERR(req.ErrorText());
    if (status < 200 || status > 299)
        return false;
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // The blocks already written are joined only to the rest of their own body: every answer to
    // a resume must carry the validators of the first, a 206 as much as a whole body (a proxy
    // may drop If-Range and answer from a changed file of the same length), and a whole body
    // from a server that sends only a weak ETag as much as one with a strong one.
    const Validators validators = Validators::Of(easy);
    const bool part = ranged && status == 206;
    if (fromBlock > 0 && !session->validators.SameBody(validators, part))
        throw ERR("The file changed on the server since its download began");
    if (part) {
        // The rest of the same body: reading goes on from the requested offset. A part other
        // than the one asked for, or of another length, belongs to no body we can splice, and
        // neither do bytes past the end that its Content-Range gives.
        if (!IsRangeToEnd(ResponseHeader(easy, "Content-Range"), offset, session->length))
            return false;
        req.received = static_cast<std::uint64_t>(offset);
        req.windowReceived = req.received; // the rate floor counts this request's own bytes
        req.LimitBody(static_cast<std::uint64_t>(session->length),
                      "Partial content longer than its Content-Range says");
    } else {
        // A whole body. From a server that ignores the range it is the same body, whose earlier
        // blocks are skipped as they arrive.
        session->validators = validators;
        session->length = status == 200 ? length : -1;
    }
    if (req.bodyLimit != 0 && length > 0 && req.received + static_cast<std::uint64_t>(length) > req.bodyLimit)
        throw ERR(req.limitText);
    return true;
}

std::size_t HttpDownloadChannel::ReadBlock(std::uint32_t k) {
    if (!request)
        throw ERR("no request is open");
    Request& r = *request;
    const std::uint64_t start = static_cast<std::uint64_t>(k) * kBlockSize;
    const std::uint64_t spillStart = r.received - r.spill.size();
    if (start < spillStart)
        throw ERR("the body cannot be read again from block " + std::to_string(k));
    r.waitingForHeaders = false;
    r.blockStart = start;
    r.blockLength = 0;
    if (start >= r.received) {
        r.spill.clear();
    } else {
        const size_t skip = static_cast<size_t>(start - spillStart);
        const size_t take = std::min(r.spill.size() - skip, kBlockSize);
        std::memcpy(r.block, r.spill.data() + skip, take);
        r.blockLength = take;
        r.spill.erase(0, skip + take);
    }

    r.StartTicking();
    while (r.blockLength < kBlockSize && !r.done) {
        if (r.holding) {
            r.Resume(); // may hand the held bytes over at once
            continue;
        }
        // The transfer is driven again at once while it brings bytes; only a read that brought
        // nothing waits for the network.
        const std::uint64_t before = r.received;
        r.Perform();
        if (r.blockLength < kBlockSize && !r.done && !r.holding && r.received == before)
            r.Wait();
        r.CheckProgress();
    }
    // A transfer that broke before the block was full must not look like the end of the file.
    if (r.blockLength < kBlockSize && r.result != CURLE_OK)
        throw ERR(r.ErrorText());
    return r.blockLength;
}

std::string HttpDownloadChannel::GetProxy() const {
    return session && (session->mode == 1 || session->mode == 2) ? WithoutCredentials(session->proxy)
                                                                 : std::string();
}

std::string HttpDownloadChannel::GetBypass() const {
    return session && session->mode == 1 && !session->proxy.empty() ? WithoutCredentials(session->noProxy)
                                                                    : std::string();
}

std::string HttpDownloadChannel::WithoutCredentials(const std::string& text) const {
    return session ? session->secrets.Hide(text) : Secrets().Hide(text);
}

long HttpDownloadChannel::GetStatus() const {
    long status = 0;
    if (request && request->easy)
        curl_easy_getinfo(request->easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

std::string HttpDownloadChannel::GetReason() const {
    return request ? WithoutCredentials(request->reason) : std::string();
}

void HttpDownloadChannel::CloseRequest() {
    request.reset();
}

void HttpDownloadChannel::Close() {
    CloseRequest();
    connection = false;
    session.reset();
}
