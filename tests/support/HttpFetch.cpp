/*
 * Runs a single libcurl request and keeps the status, the raw response head and the body in
 * memory. The request headers are built into a curl_slist owned by a unique_ptr that lives past
 * the transfer, and both handles are freed on return.
 */
#include "support/HttpFetch.h"

#include <memory>

namespace testsupport {
namespace {

// Body and header data both arrive here. Returning the full size*count tells libcurl every byte
// was taken; any smaller number would abort the transfer.
size_t Append(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

} // namespace

FetchResult Fetch(const std::string& url, const FetchOptions& options) {
    FetchResult r;
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    std::unique_ptr<curl_slist, CurlDeleter> headers;
    for (const auto& h : options.headers)
        headers.reset(curl_slist_append(headers.release(), h.c_str()));
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Explicit settings, so that http_proxy and no_proxy of the environment play no part.
    curl_easy_setopt(c, CURLOPT_PROXY, options.proxy.c_str());
    curl_easy_setopt(c, CURLOPT_NOPROXY, "");
    if (!options.proxyUserPassword.empty())
        curl_easy_setopt(c, CURLOPT_PROXYUSERPWD, options.proxyUserPassword.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, options.pathAsIs ? 1L : 0L);
    // Keeps libcurl from using signals for its timeouts, which matters in a process with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // The whole transfer is limited to 60 seconds, and a hang shows up as a timeout code in
    // r.code.
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, Append);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
    r.code = curl_easy_perform(c);
    // When no response arrived at all, libcurl reports status 0.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    return r;
}

} // namespace testsupport
