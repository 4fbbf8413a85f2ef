#pragma once
// Fetches one file of the update server with an HTTP GET and hands its body out in 1 MiB
// blocks, pulled from the transfer as it arrives (never the whole body in memory).
//
// Used by the downloader's worker thread only, one channel per file: Open, SendRequest,
// ReadBlock(0), ReadBlock(1), ... until a block is shorter than 1 MiB; on a pause CloseRequest,
// on resume SendRequest(k) and ReadBlock(k) from the block k where reading stopped. The
// destructor closes everything.
//
// A resume asks for the rest of the body only ("Range: bytes=<k MiB>-") where the last
// whole-body answer gave its length and a strong validator, which If-Range then carries: its
// strong ETag, or, when it sent no ETag at all (a weak one included), its Last-Modified where
// that lies a minute or more before its Date. Else the whole body is asked for, and so it is when
// block k starts at the end of the body. Bytes of two answers are joined only as one body: a 206
// only when it carries that same strong validator (compared strongly) and brings exactly the
// rest of the body its Content-Range gives; the bytes before block k of a 200 are skipped as
// they arrive, where the same strong validator vouches for them, or where the body had none,
// when they are the bytes of the blocks handed out before (a digest of each is kept). Any other
// answer to a resume fails the request (the file changed on the server, or a proxy dropped
// If-Range). So reading after a resume goes on with the blocks of the one body the earlier
// blocks came from.
//
// The proxy mode and the proxy credentials come from the settings store (ProxyServerRegim,
// ProxyServerPort, ProxyHttp, ProxyLogin, ProxyPassword): 0 or unset or any other value connects
// directly (also ignoring the proxy environment), 1 uses the system's proxy settings as desktops
// set them (the proxy from http_proxy, or HTTP_PROXY when http_proxy is unset; the bypass list
// from no_proxy, or NO_PROXY when no_proxy is unset; no other variable), 2 the proxy
// ProxyHttp[:port] with no bypass list. Whenever the mode is not 0 a non-empty login and
// password are offered to the proxy, as the bytes of the stored text in code page 1251; the
// server never gets credentials. Responses are not cached, redirects are not followed, only
// statuses 200 to 299 count as success.
//
// Failures that the results below do not report (the session cannot be made, the host cannot be
// reached, the transfer breaks) are thrown as HttpDownloadChannel::ERR with the HTTP client's own
// error text; the downloader catches it. So are a transfer that brings less than 1 KiB in a
// minute (counted over the whole request from its own start, pauses of the transfer while the
// caller has not asked for the next block not included; KESTROM_RATE_WINDOW_SECONDS shortens
// the minute), a body longer than the body limit, a 206 that ends before or goes on past the end
// of its range (its Content-Length, or the body as it arrives), a body that ends with the
// connection short of the listed size, and a stop that the abort test asks for.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

class HttpDownloadChannel {
public:
    static constexpr std::size_t kBlockSize = 1048576;

    // A failure of the HTTP client, carrying its error text.
    class ERR : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    HttpDownloadChannel();
    ~HttpDownloadChannel();
    HttpDownloadChannel(const HttpDownloadChannel&) = delete;
    HttpDownloadChannel& operator=(const HttpDownloadChannel&) = delete;

    // Takes the proxy mode, builds the URL from the server folder URL (backslashes separate
    // path segments) and the file's name, and keeps host, port and object path. Sends nothing.
    // False when the URL cannot be split into host, path and port.
    bool Open(const std::string& folderUrl, const std::string& name);
    // Sends a GET for the object path and waits for the response headers; `fromBlock` is the
    // block the next ReadBlock asks for (a resume), 0 for a first request. True only for a
    // status from 200 to 299; the request then stays open until CloseRequest or Close. An
    // answer to a resume that is not of the same body, a 206 to a range whose Content-Range is
    // not the rest asked for ("the answer's range does not match the file") or whose
    // Content-Length is not that of its range, throw ERR.
    bool SendRequest(std::uint32_t fromBlock = 0);
    // The body's bytes from offset k MiB, at most 1 MiB, into the buffer; fewer than 1 MiB only
    // at the end of the body, which must not come before block k. Blocks may only move forward
    // within one request.
    std::size_t ReadBlock(std::uint32_t k);
    const char* GetBuffer() const { return buffer.get(); }
    void CloseRequest();
    void Close();

    // Called at least once a second while a request waits for the server; when it returns true,
    // the request fails at once (a request being sent goes out first, unless that takes more
    // than a second). Holds for every later request of the channel.
    void SetAbortTest(std::function<bool()> test) { abortTest = std::move(test); }
    // The most body bytes a response may have; 0: no limit. A Content-Length above it fails the
    // request as soon as the headers are in, a longer body when the byte past the limit arrives.
    // Holds for every later request of the channel.
    void SetBodyLimit(std::uint64_t bytes) { bodyLimit = bytes; }
    // The size the server's list gives the file; 0 or 1: it gives none. A body that ends with
    // the connection (no Content-Length, not chunked) and brings fewer bytes fails as cut short.
    // Holds for every later request of the channel.
    void SetListedSize(std::uint64_t bytes) { listedSize = bytes; }

    // The request's object path as sent: UTF-8, unsafe characters percent-encoded, '#' as %23.
    const std::string& GetObject() const { return object; }

    // What a failed request tells, for the log. The URL as requested (after a failed Open, as it
    // was given), never with credentials; the proxy the session sends requests to, without
    // credentials ("" when the session goes direct), and in mode 1 the bypass list; the status
    // and reason phrase of the last response of the current request (0 and "" before one came).
    // Like the text of every ERR, none of them holds a login or password that the session knows
    // of (Secrets::OfRequests, and those of the URL it was opened with), however written.
    const std::string& GetUrl() const { return url; }
    std::string GetProxy() const;
    std::string GetBypass() const;
    long GetStatus() const;
    std::string GetReason() const;
    // Any text about the channel's requests as it may be shown: without those logins and
    // passwords and without the user information of any URL in it (Secrets::Hide).
    std::string WithoutCredentials(const std::string& text) const;

    // How long a connection may take to be made, and the window in which a transfer must bring
    // at least 1 KiB. Tests shorten them; 0 restores the defaults.
    static void SetTimeoutsForTest(long connectMs, long windowSeconds);
    // Tests: no abort test is asked, as for a worker stuck where nothing can stop it.
    static void IgnoreAbortTestsForTest(bool ignore);

private:
    struct Session;
    struct Request;

    // The steps of SendRequest: the request made and sent, its proxy and proxy credentials, and
    // the answer taken as the rest of the body asked for (a 206 to a range) or as a whole body.
    std::unique_ptr<Request> NewRequest(std::int64_t offset, const std::string& ifRange);
    void ApplyProxy(void* easy);
    void TakePart(std::int64_t offset);
    void TakeWholeBody(std::uint32_t fromBlock, long status);
    // A Content-Length past the body limit, or short of what the body must bring, fails at once.
    void CheckAnnouncedLength();

    std::unique_ptr<Session> session;
    bool connection = false;
    std::unique_ptr<Request> request;
    std::unique_ptr<char[]> buffer;
    std::string object;
    std::string url;
    std::function<bool()> abortTest;
    std::uint64_t bodyLimit = 0;
    std::uint64_t listedSize = 0;

    std::string host;
    int port = 80;
};
