#pragma once
// Fetches one file of the update server with an HTTP GET and hands its body out in 1 MiB
// blocks, pulled from the transfer as it arrives (never the whole body in memory).
//
// Used by the downloader's worker thread only, one channel per file: Open, SendRequest,
// ReadBlock(0), ReadBlock(1), ... until a block is shorter than 1 MiB; on a pause CloseRequest,
// on resume SendRequest(k) and ReadBlock(k) from the block k where reading stopped. The
// destructor closes everything.
//
// A resume asks for the rest of the body only ("Range: bytes=<k MiB>-"), with the validator of
// the last whole-body answer in If-Range (its strong ETag, else its Last-Modified), so that a
// file changed on the server in between is never spliced: a 206 for exactly that rest is read
// from block k on; a 200 (ranges ignored, or the file changed) is read from its start with the
// bytes before block k skipped as they arrive. Without a validator or a known length, or when
// block k starts at the end of the body, the whole body is asked for and skipped the same way.
//
// The proxy mode and the proxy credentials come from the settings store (ProxyServerRegim,
// ProxyServerPort, ProxyHttp, ProxyLogin, ProxyPassword): 0 or unset or any other value connects
// directly (also ignoring the http_proxy environment), 1 uses the system's proxy settings (the
// http_proxy / no_proxy environment), 2 the proxy ProxyHttp[:port] with no bypass list. Whenever
// the mode is not 0 a non-empty login and password are offered to the proxy; the server never
// gets credentials. Responses are not cached, redirects are not followed, only statuses 200 to
// 299 count as success.
//
// Failures that the results below do not report (the session cannot be made, the host cannot be
// reached, the transfer breaks or stalls) are thrown as HttpDownloadChannel::ERR with the HTTP
// client's own error text; the downloader catches it.
#include <cstddef>
#include <cstdint>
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
    // status from 200 to 299, and for a ranged resume answered 206 only when its Content-Range
    // is the rest asked for, to the end of the same length; the request then stays open until
    // CloseRequest or Close.
    bool SendRequest(std::uint32_t fromBlock = 0);
    // The body's bytes from offset k MiB, at most 1 MiB, into the buffer; fewer than 1 MiB only
    // at the end of the body. Blocks may only move forward within one request.
    std::size_t ReadBlock(std::uint32_t k);
    const char* GetBuffer() const { return buffer.get(); }
    void CloseRequest();
    void Close();

    // The request's object path as sent: UTF-8, unsafe characters percent-encoded, '#' as %23.
    const std::string& GetObject() const { return object; }

    // How long a connection may take to be made, and how long a transfer may bring less than
    // one byte a second, before it fails. Tests shorten them; 0 restores the defaults.
    static void SetTimeoutsForTest(long connectMs, long stallSeconds);

private:
    struct Session;
    struct Request;

    std::unique_ptr<Session> session;
    bool connection = false;
    std::unique_ptr<Request> request;
    std::unique_ptr<char[]> buffer;
    std::string object;

    std::string host;
    int port = 80;
};
