#include "engine/HttpDownloadChannel.h"

#include "foundation/Helpers.h"
#include "foundation/LumbrakeApp.h"
#include "foundation/PercentEscape.h"
#include "foundation/Secrets.h"
#include "foundation/SettingsAccess.h"
#include "platform/Codepage.h"
#include "platform/Environment.h"

#include <curl/curl.h>
#include <curl/header.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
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

// Whether a second percent-decoding would change the text.
bool HoldsAnEscape(std::string_view text) {
    return PercentDecoded(text) != text;
}

// How the login and password are offered. Any scheme the proxy asks for, in answer to its
// challenge; but libcurl before 8.8 decodes them once more for every connection of a transfer,
// the answer to a challenge included, which changes a login or password holding an escape of its
// own. Such a one goes with the first request, as only Basic sends it: then every libcurl version
// decodes it exactly once.
long ProxyAuthSchemes(const std::string& login, const std::string& password) {
    return HoldsAnEscape(login) || HoldsAnEscape(password) ? CURLAUTH_BASIC : CURLAUTH_ANY;
}

// A proxy as the settings or the environment name it, without its user information; one written
// without a scheme is an HTTP proxy, as libcurl takes it.
std::string ProxyWithoutUserInformation(const Secrets& secrets, const std::string& proxy) {
    if (proxy.find("://") != std::string::npos)
        return secrets.HideUserInformation(proxy);
    const std::string scheme = "http://";
    return secrets.HideUserInformation(scheme + proxy).substr(scheme.size());
}

// A response header of the last answer, or empty.
std::string ResponseHeader(CURL* easy, const char* name) {
    curl_header* header = nullptr;
    if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || header->value == nullptr)
        return {};
    return header->value;
}

// What a resume is refused with when the answer is not of the body the blocks written came from.
constexpr const char* kChangedText = "The file changed on the server since its download began";

// A Last-Modified is a strong validator only when it lies a minute or more before the answer's
// Date (RFC 9110 8.8.2.2): a file may change twice within the second that its date can tell.
constexpr std::time_t kStrongDateMargin = 60;

// What an answer says of its body (RFC 9110 8.8): its entity tag as sent, weak or strong, its
// Last-Modified and its Date; empty where it sends none.
struct Validators {
    std::string etag;
    std::string lastModified;
    std::string date;

    static Validators Of(CURL* easy) {
        return {ResponseHeader(easy, "ETag"), ResponseHeader(easy, "Last-Modified"),
                ResponseHeader(easy, "Date")};
    }

    // The validator that tells this body from every other one (RFC 9110 8.8.1): its entity tag
    // when that is strong; with no entity tag at all (a weak one counts as one), a Last-Modified
    // that is strong; else empty. It alone may stand in If-Range (13.1.5).
    std::string Strong() const {
        if (!etag.empty())
            return etag.rfind("W/", 0) == 0 ? std::string() : etag;
        const std::time_t modified = curl_getdate(lastModified.c_str(), nullptr);
        const std::time_t sent = curl_getdate(date.c_str(), nullptr);
        return modified >= 0 && sent >= 0 && sent - modified >= kStrongDateMargin ? lastModified
                                                                                  : std::string();
    }

    // Whether `answer` carries the same strong validator, compared strongly: an entity tag with
    // an entity tag, a date with a date.
    bool SameStrong(const Validators& answer) const {
        const std::string strong = Strong();
        return !strong.empty() && answer.etag.empty() == etag.empty() && answer.Strong() == strong;
    }
};

// Whether a Content-Range value is "bytes <first>-<length - 1>/<length>" exactly.
bool IsRangeToEnd(std::string_view value, curl_off_t first, curl_off_t length) {
    const std::string expected =
        "bytes " + std::to_string(first) + "-" + std::to_string(length - 1) + "/" + std::to_string(length);
    return value == expected;
}

// Whether the body ends only with the connection: no Content-Length and not chunked.
bool IsCloseDelimited(CURL* easy, curl_off_t length) {
    return length < 0 && ResponseHeader(easy, "Transfer-Encoding").find("chunked") == std::string::npos;
}

// The digest of one block of the body; none when the library cannot make it.
using BlockDigest = std::optional<std::array<unsigned char, 32>>;

BlockDigest DigestOf(const char* bytes, std::size_t count) {
    std::array<unsigned char, 32> digest{};
    if (EVP_Digest(bytes, count, digest.data(), nullptr, EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    return digest;
}

// The login and password as the proxy gets them: the stored text's bytes in code page 1251, the
// program's ANSI code page.
std::pair<std::string, std::string> ProxyCredentials(SettingsAccess& settings) {
    return {platform::Utf8ToCp1251(settings.GetProxyString(ProxyLogin).value_or("")),
            platform::Utf8ToCp1251(settings.GetProxyString(ProxyPassword).value_or(""))};
}

} // namespace

struct HttpDownloadChannel::Session {
    CURLM* multi = nullptr;
    int mode = -1;
    std::string proxy;   // modes 1 and 2; empty in mode 1: direct
    std::string noProxy; // mode 1 only
    // What the last whole-body answer said of the body, so that a resume can ask for the rest
    // of that same body and tell whether an answer still is that body: its validators, its
    // strong one (empty: none), and its length (-1: not given).
    Validators validators;
    std::string strong;
    curl_off_t length = -1;
    // While no strong validator vouches for the body, the digest of every whole block handed
    // out (block i at i), which the bytes that a later whole body brings before the block
    // reading goes on from must have, block by block.
    std::vector<BlockDigest> blocks;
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
    // The fewest body bytes, counted the same way, that the answer must bring (0: any number),
    // and what a shorter one is told as.
    std::uint64_t leastBody = 0;
    std::string shortText;
    // A whole body after a resume with no strong validator to vouch for it: the digests of the
    // blocks handed out earlier, which its bytes before the block asked for must have; `changed`
    // once they did not.
    const std::vector<BlockDigest>* mustMatch = nullptr;
    bool changed = false;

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
        if (changed)
            return kChangedText;
        return secrets->Hide(errorText[0] != '\0' ? std::string(errorText) : curl_easy_strerror(result));
    }

    // Lowers the limit of the body to `bytes` (0: none), told as `text` when it is crossed.
    void LimitBody(std::uint64_t bytes, std::string text) {
        if (bytes != 0 && (bodyLimit == 0 || bytes <= bodyLimit)) {
            bodyLimit = bytes;
            limitText = std::move(text);
        }
    }

    // Raises the fewest bytes of the body to `bytes`, told as `text` when the body is shorter.
    void RequireBody(std::uint64_t bytes, std::string text) {
        if (bytes > leastBody) {
            leastBody = bytes;
            shortText = std::move(text);
        }
    }

    // The body has ended (the transfer brought everything it had): it must reach as far as the
    // block asked for begins, and as far as it is known to go.
    void CheckEnd() const {
        if (received < blockStart)
            throw ERR(kChangedText);
        if (received < leastBody)
            throw ERR(shortText);
    }

    // Skipped bytes of a whole body at offset `received`: gathered in the block, which the
    // caller has not got yet, and every whole block compared with the one handed out earlier.
    bool SkippedMatch(const char* data, std::size_t count) {
        std::uint64_t at = received;
        while (count > 0) {
            const auto inBlock = static_cast<std::size_t>(at % kBlockSize);
            const std::size_t take = std::min(count, kBlockSize - inBlock);
            std::memcpy(block + inBlock, data, take);
            at += take;
            data += take;
            count -= take;
            if (at % kBlockSize != 0)
                continue;
            const auto index = static_cast<std::size_t>(at / kBlockSize - 1);
            const BlockDigest digest = DigestOf(block, kBlockSize);
            if (!digest || index >= mustMatch->size() || (*mustMatch)[index] != digest)
                return false;
        }
        return true;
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
        if (r.received < r.blockStart) {
            used = static_cast<size_t>(std::min<std::uint64_t>(count, r.blockStart - r.received));
            if (r.mustMatch != nullptr && !r.SkippedMatch(data, used)) {
                r.changed = true;
                return 0; // curl ends the transfer with a write error
            }
        }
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

    // The headers are in once the first body bytes arrive (held back until a block is asked
    // for) or the transfer has ended.
    void WaitForHeaders() {
        StartTicking();
        const auto sendStart = std::chrono::steady_clock::now();
        for (;;) {
            Perform();
            if (bodySeen || done)
                return;
            Wait();
            long sent = 0;
            curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &sent);
            CheckProgress(sent > 0 || std::chrono::steady_clock::now() - sendStart >= kSendBeforeAbort);
        }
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
    newSession->secrets = Secrets::OfRequests(settings->GetCredentials());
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
    const std::string ifRange = fromBlock > 0 && offset < session->length ? session->strong : std::string();
    CloseRequest();
    request = NewRequest(offset, ifRange);
    if (!request)
        return false;
    request->WaitForHeaders();
    long status = 0;
    curl_easy_getinfo(request->easy, CURLINFO_RESPONSE_CODE, &status);
    if (request->done && request->result != CURLE_OK && status == 0)
        throw ERR(request->ErrorText());
    if (status < 200 || status > 299)
        return false;
    if (!ifRange.empty() && status == 206)
        TakePart(offset);
    else
        TakeWholeBody(fromBlock, status);
    return true;
}

std::unique_ptr<HttpDownloadChannel::Request> HttpDownloadChannel::NewRequest(std::int64_t offset,
                                                                              const std::string& ifRange) {
    auto r = std::make_unique<Request>();
    r->multi = session->multi;
    r->secrets = &session->secrets;
    r->block = buffer.get();
    r->LimitBody(bodyLimit, "Response body longer than the expected " + std::to_string(bodyLimit) + " bytes");
    r->abortTest = &abortTest;
    r->window = RateWindow();
    r->easy = curl_easy_init();
    if (!r->easy)
        return nullptr;
    CURL* easy = r->easy;

    // The reload of a no-cache request: always from the server, through any cache on the way.
    r->headers = curl_slist_append(r->headers, "Cache-Control: no-cache");
    r->headers = curl_slist_append(r->headers, "Pragma: no-cache");
    const std::string range = std::to_string(offset) + "-";
    if (!ifRange.empty()) {
        r->headers = curl_slist_append(r->headers, ("If-Range: " + ifRange).c_str());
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
    ApplyProxy(easy);
    if (curl_multi_add_handle(session->multi, easy) != CURLM_OK)
        return nullptr;
    return r;
}

void HttpDownloadChannel::ApplyProxy(void* easy) {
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
    SettingsAccess* settings = theApp.GetSettings();
    if (settings->GetInt(ProxyServerRegim, -1) == 0)
        return;
    const auto [login, password] = ProxyCredentials(*settings);
    session->secrets.AddLogin(settings->GetProxyString(ProxyLogin).value_or(""),
                              settings->GetProxyString(ProxyPassword).value_or(""));
    session->secrets.AddLogin(login, password);
    if (!login.empty() || !password.empty())
        curl_easy_setopt(easy, CURLOPT_PROXYUSERPWD, ProxyUserPassword(login, password).c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYAUTH, ProxyAuthSchemes(login, password));
}

void HttpDownloadChannel::TakePart(std::int64_t offset) {
    // The rest of the same body, read on from the requested offset: joined to the blocks
    // written only under the strong validator that If-Range carried (a proxy may drop If-Range
    // and answer from a changed file of the same length), and only as exactly the bytes that
    // its Content-Range gives, to the end of the body.
    Request& req = *request;
    if (!session->validators.SameStrong(Validators::Of(req.easy)))
        throw ERR(kChangedText);
    if (!IsRangeToEnd(ResponseHeader(req.easy, "Content-Range"), offset, session->length))
        throw ERR("the answer's range does not match the file");
    req.received = static_cast<std::uint64_t>(offset);
    req.windowReceived = req.received; // the rate floor counts this request's own bytes
    const auto end = static_cast<std::uint64_t>(session->length);
    req.LimitBody(end, "Partial content longer than its Content-Range says");
    req.RequireBody(end, "Partial content shorter than its Content-Range says");
    CheckAnnouncedLength();
}

void HttpDownloadChannel::TakeWholeBody(std::uint32_t fromBlock, long status) {
    // After a resume the bytes before the block asked for are skipped as they arrive. The same
    // strong validator vouches for them; where the body had none, they must be the bytes handed
    // out before, block by block; a strong validator that the answer does not carry again tells
    // another body at once.
    Request& req = *request;
    const Validators validators = Validators::Of(req.easy);
    if (fromBlock > 0 && !session->strong.empty() && !session->validators.SameStrong(validators))
        throw ERR(kChangedText);
    if (fromBlock > 0 && session->strong.empty())
        req.mustMatch = &session->blocks;
    curl_off_t length = -1;
    curl_easy_getinfo(req.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    session->validators = validators;
    session->strong = validators.Strong();
    session->length = status == 200 ? length : -1;
    // Only a body that ends with the connection can be cut short unseen.
    if (listedSize > 1 && IsCloseDelimited(req.easy, length))
        req.RequireBody(listedSize, "The connection ended the body short of the size that the list gives");
    CheckAnnouncedLength();
}

void HttpDownloadChannel::CheckAnnouncedLength() {
    const Request& req = *request;
    curl_off_t length = -1;
    curl_easy_getinfo(req.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length < 0)
        return;
    const std::uint64_t end = req.received + static_cast<std::uint64_t>(length);
    if (req.bodyLimit != 0 && end > req.bodyLimit)
        throw ERR(req.limitText);
    if (end < req.leastBody)
        throw ERR(req.shortText);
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
    if (r.blockLength < kBlockSize)
        r.CheckEnd();
    if (session->strong.empty() && r.blockLength == kBlockSize &&
        start == session->blocks.size() * kBlockSize)
        session->blocks.push_back(DigestOf(r.block, kBlockSize));
    return r.blockLength;
}

std::string HttpDownloadChannel::GetProxy() const {
    return session && (session->mode == 1 || session->mode == 2)
               ? ProxyWithoutUserInformation(session->secrets, session->proxy)
               : std::string();
}

std::string HttpDownloadChannel::GetBypass() const {
    return session && session->mode == 1 && !session->proxy.empty()
               ? session->secrets.HideUserInformation(session->noProxy)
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
