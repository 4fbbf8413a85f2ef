// The test server itself: a fault here would mislead every test of the download path.
#include "support/HttpTestServer.h"
#include "support/HttpFetch.h"
#include "support/TempFolder.h"
#include "support/Watchdog.h"

#include <gtest/gtest.h>

#include <thread>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// Builds a repeatable body by cycling 'a' to 'z', so any prefix can be recomputed to check a
// cut-off download; with size 28 the last two bytes are "ab".
std::string Pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>('a' + i % 26);
    return s;
}

// Each test gets its own temporary folder and a server whose root is its www subfolder. Members
// are built in declaration order, so the folder exists before the server is given a path inside
// it.
class HttpTestServerTest : public ::testing::Test {
protected:
    // The files are written after the server has started, which is enough because no request is
    // made before the test body. secret.txt lies beside www, outside the served root, as the
    // target of the escape attempts.
    HttpTestServerTest() {
        WriteFile(t.Native() / "www" / "update" / "база #1.rar", "archive bytes");
        WriteFile(t.Native() / "www" / "big.bin", Pattern(10000));
        WriteFile(t.Native() / "secret.txt", "outside");
    }
    TempFolder t;
    Watchdog watchdog{60s};
    HttpTestServer server{t.Native() / "www"};
};

} // namespace

TEST_F(HttpTestServerTest, ServesDecodedPathsBelowItsFolderOnly) {
    const std::string base = server.Url();
    // RequestCount is keyed by the decoded path, while Requests keeps the raw target exactly as it
    // was sent.
    auto r = Fetch(base + "/update/%D0%B1%D0%B0%D0%B7%D0%B0%20%231.rar");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "archive bytes");
    EXPECT_EQ(server.RequestCount("/update/база #1.rar"), 1);

    EXPECT_EQ(Fetch(base + "/update/missing.rar").status, 404);
    EXPECT_EQ(Fetch(base + "/update/").status, 404) << "no folder listings";
    // pathAsIs stops the client from collapsing "..", so the server itself sees the climb out of
    // its root; the next fetch hides the same steps behind escapes of either letter case.
    EXPECT_EQ(Fetch(base + "/../secret.txt", {.pathAsIs = true}).status, 403);
    EXPECT_EQ(Fetch(base + "/update/%2e%2e/%2E%2E/secret.txt").status, 403);
    // A malformed escape and an escaped NUL byte are refused as bad requests, not looked up as
    // files.
    EXPECT_EQ(Fetch(base + "/update/%zz").status, 400);
    EXPECT_EQ(Fetch(base + "/update/a%00b").status, 400);

    // All seven fetches are recorded, including the ones refused with 403 or 400.
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 7u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/update/%D0%B1%D0%B0%D0%B7%D0%B0%20%231.rar");
    EXPECT_FALSE(requests[0].absoluteForm);
    EXPECT_EQ(requests[0].Header("host"), server.HostPort());
}

// One row of the table: the behaviour set for big.bin, and the curl result, HTTP status and body
// length the client must then see.
struct BehaviourCase {
    const char* what;
    HttpBehaviour behaviour;
    CURLcode code;
    long status;
    std::size_t bodyBytes; // of the 10000-byte file, or of the short status text
};

std::ostream& operator<<(std::ostream& os, const BehaviourCase& c) {
    return os << c.what;
}

class HttpBehaviourTest : public HttpTestServerTest, public ::testing::WithParamInterface<BehaviourCase> {};

TEST_P(HttpBehaviourTest, AnswersAsTold) {
    const BehaviourCase& c = GetParam();
    server.SetBehaviour("/big.bin", c.behaviour);
    const auto r = Fetch(server.Url() + "/big.bin");
    EXPECT_EQ(r.code, c.code) << curl_easy_strerror(r.code);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body.size(), c.bodyBytes);
    // Above 100 bytes the body comes from big.bin. The 503 and 302 rows get short status bodies of
    // 24 and 10 bytes, which are not compared byte for byte.
    if (c.bodyBytes > 100) {
        EXPECT_EQ(r.body, Pattern(10000).substr(0, c.bodyBytes));
    }
    if (!c.behaviour.location.empty()) {
        EXPECT_NE(r.headers.find("Location: " + c.behaviour.location + "\r\n"), std::string::npos);
    }
    // Setting an empty behaviour and fetching again shows that no behaviour outlives its case.
    server.SetBehaviour("/big.bin", {});
    EXPECT_EQ(Fetch(server.Url() + "/big.bin").body.size(), 10000u) << "{} restores the default";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpBehaviourTest,
    ::testing::Values(
        BehaviourCase{"ServerError", {.status = 503}, CURLE_OK, 503, 24},
        BehaviourCase{"Redirect", {.status = 302, .location = "/elsewhere"}, CURLE_OK, 302, 10},
        BehaviourCase{"PartialContent", {.status = 206}, CURLE_OK, 206, 10000},
        BehaviourCase{"DropMidBody", {.dropAfter = 4321}, CURLE_PARTIAL_FILE, 200, 4321},
        BehaviourCase{
            "SlowPieces", {.headerDelay = 20ms, .chunkSize = 999, .chunkDelay = 2ms}, CURLE_OK, 200, 10000}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(HttpTestServerTest, HoldsTheBodyUntilReleased) {
    server.SetBehaviour("/big.bin", {.holdAfter = 3000});
    FetchResult r;
    // r is captured by reference and read only after join, so the two threads never touch it at
    // once.
    std::thread client([&] { r = Fetch(server.Url() + "/big.bin"); });
    // WaitForHold returns once 3000 bytes have gone out and the answer is held, or fails after 20
    // seconds.
    ASSERT_TRUE(server.WaitForHold("/big.bin", 20s));
    EXPECT_EQ(server.RequestCount("/big.bin"), 1);
    server.ReleaseHold("/big.bin");
    client.join();
    EXPECT_EQ(r.body, Pattern(10000));
    EXPECT_EQ(Fetch(server.Url() + "/big.bin").body.size(), 10000u) << "later answers are not held";
}

TEST_F(HttpTestServerTest, StopEndsHeldAnswersAndRestartKeepsThePort) {
    server.SetBehaviour("/big.bin", {.holdAfter = 3000});
    const std::string url = server.Url() + "/big.bin";
    FetchResult r;
    std::thread client([&] { r = Fetch(url); });
    ASSERT_TRUE(server.WaitForHold("/big.bin", 20s));
    // Stopping ends the held answer, so the client keeps its 3000 bytes and then gets a partial
    // file; afterwards no connection is accepted.
    server.Stop();
    client.join();
    EXPECT_EQ(r.code, CURLE_PARTIAL_FILE);
    EXPECT_EQ(r.body.size(), 3000u);
    EXPECT_EQ(Fetch(url).code, CURLE_COULDNT_CONNECT);

    server.Start();
    // The hold is released before the last fetch, so that fetch gets the whole file.
    server.ReleaseHold("/big.bin");
    EXPECT_EQ(server.Url() + "/big.bin", url);
    EXPECT_EQ(Fetch(url).body.size(), 10000u);
}

TEST_F(HttpTestServerTest, ProxiesMappedHostsWithBasicAuthentication) {
    WriteFile(t.Native() / "common" / "update" / "_ALL" / ".dbinfo.xml", "<list/>");
    // The mapped name has capitals while the URL is lower case, so host matching must ignore case.
    server.MapHost("Updates.Kestrom.Example", t.Native() / "common");
    server.RequireProxyAuth("user", "pa:ss");
    const std::string url = "http://updates.kestrom.example/update/_ALL/.dbinfo.xml";

    auto r = Fetch(url, {.proxy = server.Url()});
    EXPECT_EQ(r.status, 407);
    EXPECT_NE(r.headers.find("Proxy-Authenticate: Basic realm="), std::string::npos);
    EXPECT_EQ(Fetch(url, {.proxy = server.Url(), .proxyUserPassword = "user:wrong"}).status, 407);
    // The password itself contains a colon; only the first colon separates it from the user name.
    r = Fetch(url, {.proxy = server.Url(), .proxyUserPassword = "user:pa:ss"});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "<list/>");
    EXPECT_EQ(Fetch("http://elsewhere.example/x", {.proxy = server.Url(), .proxyUserPassword = "user:pa:ss"})
                  .status,
              502);
    EXPECT_EQ(Fetch(server.Url() + "/big.bin").status, 200) << "a direct request needs no proxy credentials";

    const auto requests = server.Requests();
    // Five requests in order: two refused with 407, the accepted one, the unmapped host refused
    // with 502, then the direct fetch.
    ASSERT_EQ(requests.size(), 5u);
    const auto& sent = requests[2];
    EXPECT_TRUE(sent.absoluteForm);
    EXPECT_EQ(sent.target, url);
    EXPECT_EQ(sent.host, "updates.kestrom.example");
    EXPECT_EQ(sent.path, "/update/_ALL/.dbinfo.xml");
    EXPECT_EQ(sent.Header("Proxy-Authorization"), "Basic dXNlcjpwYTpzcw==");
    EXPECT_EQ(requests[0].Header("Proxy-Authorization"), std::nullopt);
    // All three proxied requests for that URL count, whether refused or answered.
    EXPECT_EQ(server.RequestCount("/update/_ALL/.dbinfo.xml"), 3);
}

TEST_F(HttpTestServerTest, RecordsTheHeadersAsSent) {
    Fetch(server.Url() + "/big.bin", {.headers = {"Cache-Control: no-cache", "Pragma: no-cache"}});
    // The server records each request before the check runs. The short wait for a second request
    // must fail, showing that one fetch made exactly one record.
    ASSERT_TRUE(server.WaitForRequests("/big.bin", 1, 1s));
    const auto r = server.Requests().at(0);
    EXPECT_EQ(r.version, "HTTP/1.1");
    EXPECT_EQ(r.Header("cache-control"), "no-cache");
    EXPECT_EQ(r.Header("PRAGMA"), "no-cache");
    EXPECT_FALSE(server.WaitForRequests("/big.bin", 2, 10ms));
}
