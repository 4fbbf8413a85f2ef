#pragma once
// One plain libcurl GET, for tests that check the test servers themselves (never the program's
// own HTTP channel). Redirects are not followed; nothing is cached.
#include <curl/curl.h>

#include <string>
#include <vector>

namespace testsupport {

struct FetchOptions {
    std::string proxy{};                // "http://127.0.0.1:port"; empty: direct
    std::string proxyUserPassword{};    // "user:password" for Basic proxy authentication
    std::vector<std::string> headers{}; // extra request headers: "Pragma: no-cache"
    bool pathAsIs = false;              // send "." and ".." segments as written
};

struct FetchResult {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string headers; // the response head as received
    std::string body;
};

FetchResult Fetch(const std::string& url, const FetchOptions& options = {});

} // namespace testsupport
