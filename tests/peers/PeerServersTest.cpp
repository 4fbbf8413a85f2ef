// The real peers start, serve and authenticate as the tests that use them expect.
#include "support/PeerServers.h"
#include "support/HttpFetch.h"
#include "support/TempFolder.h"
#include "support/Watchdog.h"

#include <gtest/gtest.h>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

class PeerServersTest : public ::testing::Test {
protected:
    PeerServersTest() { WriteFile(t.Native() / "www" / "update" / "база #1.rar", "archive bytes"); }
    Watchdog watchdog{90s};
    TempFolder t;
};

} // namespace

TEST_F(PeerServersTest, NginxServesAFolder) {
    NginxServer nginx(t.Native() / "www");
    const auto r = Fetch(nginx.Url() + "/update/%D0%B1%D0%B0%D0%B7%D0%B0%20%231.rar");
    EXPECT_EQ(r.status, 200) << nginx.Log();
    EXPECT_EQ(r.body, "archive bytes");
    EXPECT_EQ(Fetch(nginx.Url() + "/update/missing.rar").status, 404);
}

TEST_F(PeerServersTest, TinyproxyNeedsBasicCredentialsAndReachesNginx) {
    NginxServer nginx(t.Native() / "www");
    TinyproxyServer proxy({.user = "user", .password = "secret"});
    const std::string url = nginx.Url() + "/update/%D0%B1%D0%B0%D0%B7%D0%B0%20%231.rar";

    auto r = Fetch(url, {.proxy = proxy.Url()});
    EXPECT_EQ(r.status, 407) << proxy.Log();
    EXPECT_NE(r.headers.find("Proxy-Authenticate: Basic"), std::string::npos);
    // tinyproxy 1.11 refuses wrong credentials with 401, missing ones with 407.
    EXPECT_EQ(Fetch(url, {.proxy = proxy.Url(), .proxyUserPassword = "user:wrong"}).status, 401);
    r = Fetch(url, {.proxy = proxy.Url(), .proxyUserPassword = "user:secret"});
    EXPECT_EQ(r.status, 200) << proxy.Log();
    EXPECT_EQ(r.body, "archive bytes");
}

TEST_F(PeerServersTest, TinyproxyReachesAFixedHostThroughNginx) {
    NginxServer nginx(t.Native() / "www");
    TinyproxyServer proxy({.upstreamDomain = ".kestrom.example", .upstreamPort = nginx.Port()});
    const auto r = Fetch("http://updates.kestrom.example/update/%D0%B1%D0%B0%D0%B7%D0%B0%20%231.rar",
                         {.proxy = proxy.Url()});
    EXPECT_EQ(r.status, 200) << proxy.Log();
    EXPECT_EQ(r.body, "archive bytes");
}
