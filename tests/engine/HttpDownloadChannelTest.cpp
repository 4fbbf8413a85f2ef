#include "engine/HttpDownloadChannel.h"

#include "foundation/LumbrakeApp.h"
#include "foundation/SettingsAccess.h"
#include "support/EngineTest.h"
#include "support/EnvVar.h"
#include "support/HttpTestServer.h"
#include "support/ProgramFolder.h"
#include "support/Watchdog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using namespace std::chrono_literals;
using testsupport::EnvVar;
using testsupport::HttpBehaviour;
using testsupport::HttpTestServer;
using testsupport::RandomBytes;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMiB = HttpDownloadChannel::kBlockSize;

// No proxy from the test's own environment may leak into a case.
struct CleanProxyEnvironment {
    EnvVar a{"http_proxy", std::nullopt}, b{"HTTP_PROXY", std::nullopt}, c{"all_proxy", std::nullopt},
        d{"ALL_PROXY", std::nullopt}, e{"no_proxy", std::nullopt}, f{"NO_PROXY", std::nullopt};
};

class Channel : public testing::Test {
protected:
    void TearDown() override { HttpDownloadChannel::SetTimeoutsForTest(0, 0); }

    SettingsAccess& Settings() { return *theApp.GetSettings(); }
    std::string FolderUrl(const std::string& path = "\\update\\") const {
        return "http:\\\\" + server.HostPort() + path;
    }
    void Serve(const std::string& relative, const std::string& data) {
        testsupport::WriteFile(www.Native() / relative, data);
    }
    // Reads block after block until a short one; the sizes of the blocks go to `sizes`.
    static std::string ReadAll(HttpDownloadChannel& channel, std::vector<std::size_t>* sizes = nullptr,
                               std::uint32_t first = 0) {
        std::string body;
        for (std::uint32_t k = first;; ++k) {
            const std::size_t n = channel.ReadBlock(k);
            body.append(channel.GetBuffer(), n);
            if (sizes)
                sizes->push_back(n);
            if (n < kMiB)
                return body;
        }
    }

    CleanProxyEnvironment environment;
    testsupport::ProgramFolder program;
    testsupport::TempFolder www;
    HttpTestServer server{www.Native()};
};

struct PathCase {
    const char* what;
    std::string folder; // after "http:\\host:port"
    std::string name;
    std::string object;  // as sent
    std::string decoded; // as the server looks it up
};

std::ostream& operator<<(std::ostream& os, const PathCase& c) {
    return os << c.what;
}

const PathCase kPaths[] = {
    {"ListFile", "\\update\\sub\\", ".dbinfo.xml", "/update/sub/.dbinfo.xml", "/update/sub/.dbinfo.xml"},
    {"Hash", "\\update\\", "a#b.rar", "/update/a%23b.rar", "/update/a#b.rar"},
    {"Percent", "\\update\\", "100%.rar", "/update/100%25.rar", "/update/100%.rar"},
    {"Question", "\\update\\", "a?b.rar", "/update/a%3Fb.rar", "/update/a?b.rar"},
    {"QuestionHashAndPercent", "\\update\\", "a?b#c%d.rar", "/update/a%3Fb%23c%25d.rar",
     "/update/a?b#c%d.rar"},
    {"Space", "\\update\\", "a b.rar", "/update/a%20b.rar", "/update/a b.rar"},
    {"Cyrillic", "\\update\\", "База.rar", "/update/%D0%91%D0%B0%D0%B7%D0%B0.rar", "/update/База.rar"},
    {"SubFolderInTheName", "\\update\\", "sub\\x.rar", "/update/sub/x.rar", "/update/sub/x.rar"},
    {"DotSegmentsOfTheFolder", "\\update\\.\\old\\..\\", "a.rar", "/update/a.rar", "/update/a.rar"},
    {"UnsafeFolderKeepsItsEscapes", "\\up date\\%41\\", "a.rar", "/up%20date/%41/a.rar", "/up date/A/a.rar"},
};

class ChannelPaths : public Channel, public testing::WithParamInterface<PathCase> {};

TEST_P(ChannelPaths, RequestTheEncodedObject) {
    const PathCase& c = GetParam();
    Serve(c.decoded.substr(1), "body");
    HttpDownloadChannel channel;
    ASSERT_TRUE(channel.Open(FolderUrl(c.folder), c.name));
    EXPECT_EQ(channel.GetObject(), c.object);
    ASSERT_TRUE(channel.SendRequest());
    EXPECT_EQ(ReadAll(channel), "body");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, c.object);
    EXPECT_EQ(requests[0].path, c.decoded);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChannelPaths, testing::ValuesIn(kPaths),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(Channel, SendsAFreshGetWithoutCredentialsOrRange) {
    Serve("update/a.rar", "x");
    HttpDownloadChannel channel;
    ASSERT_TRUE(channel.Open("http:\\\\user:secret@" + server.HostPort() + "\\update\\", "a.rar"));
    ASSERT_TRUE(channel.SendRequest());
    const auto r = server.Requests().at(0);
    EXPECT_EQ(r.Header("Cache-Control"), "no-cache");
    EXPECT_EQ(r.Header("Pragma"), "no-cache");
    EXPECT_EQ(r.Header("User-Agent"), "Kestrom");
    EXPECT_FALSE(r.Header("Authorization"));
    EXPECT_FALSE(r.Header("Proxy-Authorization"));
    EXPECT_FALSE(r.Header("Range"));
}

TEST_F(Channel, OpenContactsNobodyAndRefusesWhatCannotBeSplit) {
    server.Stop();
    HttpDownloadChannel channel;
    EXPECT_TRUE(channel.Open(FolderUrl(), "a.rar")) << "the server is not asked";
    for (const std::string url :
         {"update\\", "http:\\\\\\update\\", "http:\\\\h:99999\\u\\", "http:\\\\h:8x\\u\\"})
        EXPECT_FALSE(channel.Open(url, "a.rar")) << url;
    EXPECT_FALSE(channel.SendRequest()) << "nothing is open after a failed opening";
}

struct StatusCase {
    int status;
    bool success;
    const char* reason; // the reason phrase the server sends with it
};

std::ostream& operator<<(std::ostream& os, const StatusCase& c) {
    return os << c.status;
}

class ChannelStatus : public Channel, public testing::WithParamInterface<StatusCase> {};

TEST_P(ChannelStatus, OnlyTwoHundredsSucceed) {
    Serve("update/a.rar", "data");
    Serve("update/elsewhere.rar", "other");
    HttpBehaviour behaviour;
    behaviour.status = GetParam().status;
    if (behaviour.status / 100 == 3)
        behaviour.location = server.Url() + "/update/elsewhere.rar";
    server.SetBehaviour("/update/a.rar", behaviour);
    HttpDownloadChannel channel;
    ASSERT_TRUE(channel.Open(FolderUrl(), "a.rar"));
    EXPECT_EQ(channel.SendRequest(), GetParam().success);
    // What the log tells of a failed request.
    EXPECT_EQ(channel.GetStatus(), GetParam().status);
    EXPECT_EQ(channel.GetReason(), GetParam().reason);
    if (GetParam().success) {
        EXPECT_EQ(ReadAll(channel), "data");
    }
    EXPECT_EQ(server.RequestCount("/update/elsewhere.rar"), 0) << "redirects are not followed";
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, ChannelStatus,
    testing::Values(StatusCase{200, true, "OK"}, StatusCase{206, true, "Partial Content"},
                    StatusCase{299, true, "Status"}, StatusCase{301, false, "Moved Permanently"},
                    StatusCase{302, false, "Found"}, StatusCase{304, false, "Not Modified"},
                    StatusCase{403, false, "Forbidden"}, StatusCase{404, false, "Not Found"},
                    StatusCase{500, false, "Internal Server Error"},
                    StatusCase{503, false, "Service Unavailable"}),
    [](const auto& info) { return std::to_string(info.param.status); });

struct BlockCase {
    std::size_t size;
    std::size_t chunk; // bytes per send of the server; 0 its default
};

std::ostream& operator<<(std::ostream& os, const BlockCase& c) {
    return os << c.size << " bytes in pieces of " << c.chunk;
}

class ChannelBlocks : public Channel, public testing::WithParamInterface<BlockCase> {};

TEST_P(ChannelBlocks, HandOutFullBlocksUntilAShortOne) {
    const auto [size, chunk] = GetParam();
    const std::string data = RandomBytes(size);
    Serve("update/a.bin", data);
    server.SetBehaviour("/update/a.bin", HttpBehaviour{.chunkSize = chunk});
    HttpDownloadChannel channel;
    ASSERT_TRUE(channel.Open(FolderUrl(), "a.bin"));
    ASSERT_TRUE(channel.SendRequest());
    std::vector<std::size_t> sizes;
    EXPECT_EQ(ReadAll(channel, &sizes), data);
    std::vector<std::size_t> want(size / kMiB, kMiB);
    want.push_back(size % kMiB); // a body that ends at a block's start ends with an empty block
    EXPECT_EQ(sizes, want);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ChannelBlocks,
                         testing::Values(BlockCase{0, 0}, BlockCase{1, 0}, BlockCase{kMiB - 1, 0},
                                         BlockCase{kMiB, 0}, BlockCase{2 * kMiB, 0},
                                         BlockCase{2 * kMiB + 3, 1000}, BlockCase{3 * kMiB + kMiB / 2, 4093},
                                         BlockCase{2 * kMiB + 1, 3 * kMiB}),
                         [](const auto& info) {
                             return std::to_string(info.param.size) + "_" + std::to_string(info.param.chunk);
                         });

TEST_F(Channel, NewRequestSkipsToTheBlockWithoutARange) {
    const std::string data = RandomBytes(3 * kMiB + 12345);
    Serve("update/a.bin", data);
    server.SetBehaviour("/update/a.bin", HttpBehaviour{.chunkSize = 7777});
    HttpDownloadChannel channel;
    ASSERT_TRUE(channel.Open(FolderUrl(), "a.bin"));
    ASSERT_TRUE(channel.SendRequest());
    ASSERT_EQ(channel.ReadBlock(0), kMiB);
    EXPECT_EQ(std::string(channel.GetBuffer(), kMiB), data.substr(0, kMiB));
    channel.CloseRequest();
    ASSERT_TRUE(channel.SendRequest());
    EXPECT_EQ(ReadAll(channel, nullptr, 1), data.substr(kMiB));
    EXPECT_EQ(server.RequestCount("/update/a.bin"), 2);
    for (const auto& r : server.Requests())
        EXPECT_FALSE(r.Header("Range"));
}

TEST_F(Channel, AResumeAtTheEndOfTheBodyAsksForNoRangeAndReadsAnEmptyBlock) {
    // A range that starts at the end would be refused (416); the whole body is skipped instead.
    const std::string data = RandomBytes(2 * kMiB);
    Serve("update/a.bin", data);
    HttpDownloadChannel channel;
    ASSERT_TRUE(channel.Open(FolderUrl(), "a.bin"));
    ASSERT_TRUE(channel.SendRequest());
    ASSERT_EQ(channel.ReadBlock(0), kMiB);
    ASSERT_EQ(channel.ReadBlock(1), kMiB);
    channel.CloseRequest();
    ASSERT_TRUE(channel.SendRequest(2));
    EXPECT_EQ(channel.ReadBlock(2), 0u);
    EXPECT_FALSE(server.Requests().at(1).Header("Range"));
}

TEST_F(Channel, AResumeThroughTheProxyOfEitherModeAsksForTheRest) {
    const std::string data = RandomBytes(3 * kMiB + 5);
    Serve("update/a.bin", data);
    for (const int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        EnvVar proxy("http_proxy", mode == 1 ? std::optional<std::string>(server.Url()) : std::nullopt);
        Settings().SetInt(ProxyServerRegim, mode);
        Settings().SetProxyString(ProxyHttp, "127.0.0.1");
        Settings().SetInt(ProxyServerPort, server.Port());
        const std::size_t before = server.Requests().size();
        HttpDownloadChannel channel;
        ASSERT_TRUE(channel.Open(FolderUrl(), "a.bin"));
        ASSERT_TRUE(channel.SendRequest());
        ASSERT_EQ(channel.ReadBlock(0), kMiB);
        channel.CloseRequest();
        ASSERT_TRUE(channel.SendRequest(1));
        EXPECT_EQ(ReadAll(channel, nullptr, 1), data.substr(kMiB));
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), before + 2);
        EXPECT_TRUE(requests[before + 1].absoluteForm) << "through the proxy";
        EXPECT_EQ(requests[before + 1].Header("Range"), "bytes=" + std::to_string(kMiB) + "-");
        EXPECT_TRUE(requests[before + 1].Header("If-Range"));
    }
}

// Without a length, a part that goes on past the end of its range shows it only once the bytes
// past the end arrive: none of them, nor the end of the file, is handed out as a block.
TEST_F(Channel, APartWithoutALengthThatRunsPastItsRangeFails) {
    const std::string data = RandomBytes(2 * kMiB + 5);
    Serve("update/a.bin", data);
    HttpDownloadChannel channel;
    ASSERT_TRUE(channel.Open(FolderUrl(), "a.bin"));
    ASSERT_TRUE(channel.SendRequest());
    ASSERT_EQ(channel.ReadBlock(0), kMiB);
    channel.CloseRequest();
    server.SetBehaviour("/update/a.bin", {.noLength = true, .partLongerBy = 10});
    ASSERT_TRUE(channel.SendRequest(1));
    try {
        const std::string rest = ReadAll(channel, nullptr, 1);
        ADD_FAILURE() << rest.size() << " bytes taken as the rest";
    } catch (const HttpDownloadChannel::ERR& e) {
        EXPECT_STREQ(e.what(), "Partial content longer than its Content-Range says");
    }
    EXPECT_EQ(server.Requests().at(1).Header("Range"), "bytes=" + std::to_string(kMiB) + "-");
}

TEST_F(Channel, BrokenTransfersThrowWithTheClientsText) {
    testsupport::Watchdog watchdog(60s);
    Serve("update/a.bin", RandomBytes(2 * kMiB));
    HttpDownloadChannel channel;
    ASSERT_TRUE(channel.Open(FolderUrl(), "a.bin"));

    // Cut off inside the second block: the first one still arrives whole.
    server.SetBehaviour("/update/a.bin", HttpBehaviour{.dropAfter = kMiB + 100});
    ASSERT_TRUE(channel.SendRequest());
    EXPECT_EQ(channel.ReadBlock(0), kMiB);
    try {
        channel.ReadBlock(1);
        ADD_FAILURE() << "a cut-off body must not end like a short last block";
    } catch (const HttpDownloadChannel::ERR& e) {
        EXPECT_STRNE(e.what(), "");
    }

    // Cut off before any byte of the body.
    server.SetBehaviour("/update/a.bin", HttpBehaviour{.dropAfter = 0});
    ASSERT_TRUE(channel.SendRequest());
    EXPECT_THROW(channel.ReadBlock(0), HttpDownloadChannel::ERR);

    // A peer that stops sending is given up.
    HttpDownloadChannel::SetTimeoutsForTest(2000, 1);
    server.SetBehaviour("/update/a.bin", HttpBehaviour{.holdAfter = 1000});
    ASSERT_TRUE(channel.SendRequest());
    EXPECT_THROW(channel.ReadBlock(0), HttpDownloadChannel::ERR);
    server.SetBehaviour("/update/a.bin", HttpBehaviour{.headerDelay = 20s});
    EXPECT_THROW(channel.SendRequest(), HttpDownloadChannel::ERR);
    server.ReleaseHold("/update/a.bin");

    // Nobody listens any more.
    server.Stop();
    try {
        channel.SendRequest();
        ADD_FAILURE() << "an unreachable server must throw";
    } catch (const HttpDownloadChannel::ERR& e) {
        EXPECT_NE(std::string(e.what()).find(std::to_string(server.Port())), std::string::npos) << e.what();
    }
}

// A server that trickles or never ends its body cannot hold a request: too few bytes in the
// rate window, a body past the limit, or a stop asked for by the caller end it with an ERR whose
// text says why.
struct EndlessCase {
    const char* name;
    HttpBehaviour behaviour;
    std::uint64_t bodyLimit;
    bool stopAfterAWhile;
    bool failsAtTheHeaders;
    const char* text; // part of the ERR text
};

void PrintTo(const EndlessCase& c, std::ostream* out) {
    *out << c.name;
}

class EndlessBodies : public Channel, public testing::WithParamInterface<EndlessCase> {};

TEST_P(EndlessBodies, EndTheRequestWithTheirReason) {
    testsupport::Watchdog watchdog(60s);
    const EndlessCase& c = GetParam();
    HttpDownloadChannel::SetTimeoutsForTest(0, 2); // the window: 2 s
    Serve("update/a.bin", RandomBytes(2 * kMiB));
    server.SetBehaviour("/update/a.bin", c.behaviour);
    HttpDownloadChannel channel;
    channel.SetBodyLimit(c.bodyLimit);
    const auto start = std::chrono::steady_clock::now();
    if (c.stopAfterAWhile)
        channel.SetAbortTest([start] { return std::chrono::steady_clock::now() - start > 500ms; });
    ASSERT_TRUE(channel.Open(FolderUrl(), "a.bin"));
    std::string text;
    try {
        ASSERT_TRUE(channel.SendRequest());
        EXPECT_FALSE(c.failsAtTheHeaders) << "the headers are accepted";
        for (std::uint32_t k = 0; k < 100; ++k)
            channel.ReadBlock(k);
        ADD_FAILURE() << "the body never ends";
    } catch (const HttpDownloadChannel::ERR& e) {
        text = e.what();
    }
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, EndlessBodies,
    testing::Values(
        // A byte every 100 ms: ten bytes a second keep curl's own speed test happy.
        EndlessCase{"Trickle", HttpBehaviour{.chunkSize = 1, .chunkDelay = 100ms}, 0, false, false,
                    "too slow"},
        EndlessCase{"HeadersThatNeverCome", HttpBehaviour{.headerDelay = 30s}, 0, false, true, "too slow"},
        EndlessCase{"LengthAboveTheLimit", HttpBehaviour{}, 2 * kMiB - 1, false, true, "longer than"},
        EndlessCase{"EndlessBodyPastTheLimit", HttpBehaviour{.endless = true}, 3 * kMiB + 5, false, false,
                    "longer than the expected 3145733 bytes"},
        EndlessCase{"StopInsideASlowBlock", HttpBehaviour{.chunkSize = 4096, .chunkDelay = 200ms}, 0, true,
                    false, "stopped"}),
    [](const auto& info) { return std::string(info.param.name); });

// A slow but steady server passes: 1 KiB or more in every window, however small its pieces.
TEST_F(Channel, ASlowSteadyBodyArrivesWhole) {
    testsupport::Watchdog watchdog(60s);
    HttpDownloadChannel::SetTimeoutsForTest(0, 1);
    const std::string data = RandomBytes(6 * 1024);
    Serve("update/a.bin", data);
    server.SetBehaviour("/update/a.bin", HttpBehaviour{.chunkSize = 256, .chunkDelay = 100ms});
    HttpDownloadChannel channel;
    channel.SetBodyLimit(data.size());
    ASSERT_TRUE(channel.Open(FolderUrl(), "a.bin"));
    ASSERT_TRUE(channel.SendRequest());
    EXPECT_EQ(ReadAll(channel), data) << "a body of exactly the limit is whole";
}

struct ProxyCase {
    const char* what;
    int mode;                   // -1: unset
    const char* proxyVariable;  // names the proxy: "http_proxy", "HTTP_PROXY" or none
    const char* bypassVariable; // names 127.0.0.1: "no_proxy", "NO_PROXY" or none
    int form; // mode 2: 0 ProxyHttp host + ProxyServerPort, 1 "host:port" in ProxyHttp alone
    std::string login, password;
    bool proxyNeedsAuth;
    bool viaProxy;
    bool success;
    std::string wantedLogin = "user", wantedPassword = "secret"; // when the proxy needs them
};

std::ostream& operator<<(std::ostream& os, const ProxyCase& c) {
    return os << c.what;
}

constexpr const char* kLower = "http_proxy";
constexpr const char* kUpper = "HTTP_PROXY";
constexpr const char* kNone = nullptr;

const ProxyCase kProxyCases[] = {
    {"Mode0IgnoresTheEnvironment", 0, kLower, kNone, 0, "user", "secret", true, false, true},
    {"Mode0IgnoresTheUpperCaseEnvironment", 0, kUpper, kNone, 0, "", "", false, false, true},
    {"UnsetIsDirect", -1, kLower, kNone, 0, "user", "secret", true, false, true},
    {"Mode3IsDirect", 3, kLower, kNone, 0, "", "", false, false, true},
    {"Mode1UsesTheEnvironment", 1, kLower, kNone, 0, "", "", false, true, true},
    {"Mode1UsesTheUpperCaseProxyWhenTheLowerCaseIsUnset", 1, kUpper, kNone, 0, "", "", false, true, true},
    {"Mode1KeepsTheSystemBypass", 1, kLower, "no_proxy", 0, "", "", false, false, true},
    {"Mode1KeepsTheUpperCaseBypass", 1, kUpper, "NO_PROXY", 0, "", "", false, false, true},
    {"Mode1WithoutAProxyVariableIsDirect", 1, kNone, kNone, 0, "", "", false, false, true},
    {"Mode1OffersTheCredentials", 1, kLower, kNone, 0, "user", "secret", true, true, true},
    {"Mode2HostAndPort", 2, kNone, kNone, 0, "", "", false, true, true},
    {"Mode2HasNoBypassList", 2, kNone, "no_proxy", 0, "", "", false, true, true},
    {"Mode2HasNoUpperCaseBypassList", 2, kNone, "NO_PROXY", 0, "", "", false, true, true},
    {"Mode2PortInTheHostSetting", 2, kNone, kNone, 1, "", "", false, true, true},
    {"Mode2OffersTheCredentials", 2, kLower, kNone, 0, "user", "secret", true, true, true},
    {"Mode2WrongPassword", 2, kNone, kNone, 0, "user", "wrong", true, true, false},
    {"Mode2NoCredentials", 2, kNone, kNone, 0, "", "", true, true, false},
    // The proxy gets them byte for byte, whatever they hold: an escape is no escape, an escaped
    // NUL no reason to refuse the request, and a character outside ASCII goes as its byte in
    // code page 1251, the one the stored text is kept in.
    {"Mode2AnEscapeAsStored", 2, kNone, kNone, 0, "user", "pw%41x", true, true, true, "user", "pw%41x"},
    {"Mode2AnEscapedNulAsStored", 2, kNone, kNone, 0, "user", "ab%00cd", true, true, true, "user", "ab%00cd"},
    {"Mode2ColonsAtsAndPercentsAsStored", 2, kNone, kNone, 0, "us%3Aer@x", "p:w@d%", true, true, true,
     "us%3Aer@x", "p:w@d%"},
    {"Mode2OutsideAsciiInCodePage1251", 2, kNone, kNone, 0, "пользователь", "пароль №1", true, true, true,
     "\xEF\xEE\xEB\xFC\xE7\xEE\xE2\xE0\xF2\xE5\xEB\xFC", "\xEF\xE0\xF0\xEE\xEB\xFC \xB9\x31"},
    {"Mode1OutsideAsciiInCodePage1251", 1, kLower, kNone, 0, "Ёж", "ключ", true, true, true, "\xA8\xE6",
     "\xEA\xEB\xFE\xF7"},
};

class ChannelProxy : public Channel, public testing::WithParamInterface<ProxyCase> {};

TEST_P(ChannelProxy, ModesAndCredentials) {
    const ProxyCase& c = GetParam();
    Serve("update/a.rar", "body");
    HttpTestServer proxy(www.Native());
    proxy.MapHost("127.0.0.1", www.Native());
    if (c.proxyNeedsAuth)
        proxy.RequireProxyAuth(c.wantedLogin, c.wantedPassword);
    std::optional<EnvVar> httpProxy, noProxy;
    if (c.proxyVariable)
        httpProxy.emplace(c.proxyVariable, proxy.Url());
    if (c.bypassVariable)
        noProxy.emplace(c.bypassVariable, "127.0.0.1");

    if (c.mode >= 0) {
        ASSERT_TRUE(Settings().SetInt(ProxyServerRegim, c.mode));
    }
    ASSERT_TRUE(Settings().SetProxyString(ProxyHttp, c.form == 0 ? "127.0.0.1" : proxy.HostPort()));
    if (c.form == 0) {
        ASSERT_TRUE(Settings().SetInt(ProxyServerPort, proxy.Port()));
    }
    ASSERT_TRUE(Settings().SetProxyString(ProxyLogin, c.login));
    ASSERT_TRUE(Settings().SetProxyString(ProxyPassword, c.password));

    HttpDownloadChannel channel;
    ASSERT_TRUE(channel.Open(FolderUrl(), "a.rar"));
    EXPECT_EQ(channel.SendRequest(), c.success);
    if (c.success) {
        EXPECT_EQ(ReadAll(channel), "body");
    }

    EXPECT_EQ(server.RequestCount("/update/a.rar"), c.viaProxy ? 0 : 1);
    const auto atProxy = proxy.Requests();
    EXPECT_EQ(atProxy.empty(), !c.viaProxy);
    for (const auto& r : atProxy)
        EXPECT_EQ(r.target, server.Url() + "/update/a.rar");
    if (c.viaProxy && c.proxyNeedsAuth && c.success) {
        EXPECT_EQ(atProxy.back().Header("Proxy-Authorization"),
                  "Basic " + testsupport::Base64(c.wantedLogin + ":" + c.wantedPassword));
    }
    for (const auto& r : server.Requests()) {
        EXPECT_FALSE(r.Header("Proxy-Authorization")) << "the server never gets credentials";
        EXPECT_FALSE(r.Header("Authorization"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ChannelProxy, testing::ValuesIn(kProxyCases),
                         [](const auto& info) { return std::string(info.param.what); });

// A lower-case variable that is set, even to nothing, is the one that counts.
TEST_F(Channel, Mode1TakesAnEmptyLowerCaseProxyAsDirect) {
    Serve("update/a.rar", "body");
    HttpTestServer proxy(www.Native());
    EnvVar lower("http_proxy", "");
    EnvVar upper("HTTP_PROXY", proxy.Url());
    ASSERT_TRUE(Settings().SetInt(ProxyServerRegim, 1));
    HttpDownloadChannel channel;
    ASSERT_TRUE(channel.Open(FolderUrl(), "a.rar"));
    ASSERT_TRUE(channel.SendRequest());
    EXPECT_EQ(ReadAll(channel), "body");
    EXPECT_TRUE(proxy.Requests().empty());
    EXPECT_EQ(channel.GetProxy(), "");
}

struct NamingCase {
    const char* what;
    int mode;
    const char* proxyHttp;   // mode 2
    const char* httpProxy;   // mode 1: http_proxy
    const char* noProxy;     // mode 1: no_proxy
    const char* folderUrl;   // after "http:\\"
    const char* url;         // as named
    const char* proxyNamed;  // as named
    const char* bypassNamed; // as named
};

std::ostream& operator<<(std::ostream& os, const NamingCase& c) {
    return os << c.what;
}

class ChannelNaming : public Channel, public testing::WithParamInterface<NamingCase> {};

// The log names the request and the proxy; a login or password must never be among them.
TEST_P(ChannelNaming, LeavesOutEveryCredential) {
    const NamingCase& c = GetParam();
    std::optional<EnvVar> lower, bypass;
    if (c.httpProxy)
        lower.emplace("http_proxy", c.httpProxy);
    if (c.noProxy)
        bypass.emplace("no_proxy", c.noProxy);
    ASSERT_TRUE(Settings().SetInt(ProxyServerRegim, c.mode));
    ASSERT_TRUE(Settings().SetProxyString(ProxyHttp, c.proxyHttp ? c.proxyHttp : ""));
    HttpDownloadChannel channel;
    ASSERT_TRUE(channel.Open(std::string("http:\\\\") + c.folderUrl, "a b.rar"));
    EXPECT_EQ(channel.GetUrl(), c.url);
    EXPECT_EQ(channel.GetProxy(), c.proxyNamed);
    EXPECT_EQ(channel.GetBypass(), c.bypassNamed);
    EXPECT_EQ(channel.GetStatus(), 0) << "no request yet";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelNaming,
    testing::Values(NamingCase{"Direct", 0, nullptr, "http://u:p@proxy:3128", nullptr, "host\\update\\",
                               "http://host/update/a%20b.rar", "", ""},
                    NamingCase{"CredentialsInTheServerUrl", 0, nullptr, nullptr, nullptr,
                               "user:secret@host:81\\up\\", "http://host:81/up/a%20b.rar", "", ""},
                    NamingCase{"OwnProxyWithCredentialsInItsName", 2, "user:secret@proxy", nullptr, nullptr,
                               "host\\", "http://host/a%20b.rar", "http://***@proxy", ""},
                    NamingCase{"SystemProxyWithCredentials", 1, nullptr, "http://user:secret@proxy:3128/",
                               "localhost,host", "host\\", "http://host/a%20b.rar", "http://***@proxy:3128/",
                               "localhost,host"},
                    NamingCase{"SystemProxyWithoutAScheme", 1, nullptr, "user:secret@proxy:3128", nullptr,
                               "host\\", "http://host/a%20b.rar", "***@proxy:3128", ""},
                    NamingCase{"SystemProxyWhosePasswordHoldsASlashAndAnAt", 1, nullptr,
                               "http://user:se/cr@t@proxy:3128", nullptr, "host\\", "http://host/a%20b.rar",
                               "http://***@proxy:3128", ""},
                    NamingCase{"SystemProxyWhosePasswordHoldsAQuestionAHashAndASpace", 1, nullptr,
                               "http://user:s?e#c r@proxy:3128/", nullptr, "host\\", "http://host/a%20b.rar",
                               "http://***@proxy:3128/", ""},
                    NamingCase{"AnAtInTheServersPath", 0, nullptr, nullptr, nullptr, "host\\up@2\\",
                               "http://host/up@2/a%20b.rar", "", ""},
                    NamingCase{"NoSystemProxy", 1, nullptr, nullptr, "localhost", "host\\",
                               "http://host/a%20b.rar", "", ""}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(Channel, NamesTheUrlThatCouldNotBeSplitWithoutItsCredentials) {
    HttpDownloadChannel channel;
    EXPECT_FALSE(channel.Open("user:secret@host\\update\\", "a.rar"));
    EXPECT_EQ(channel.GetUrl(), "***@host/update/a.rar");
    EXPECT_FALSE(channel.Open("http:\\\\user:se/cret@host:99999\\update\\", "a.rar"));
    EXPECT_EQ(channel.GetUrl(), "http://***@host:99999/update/a.rar");
}

TEST_F(Channel, DefaultPortAndTheUrlsOwnPortThroughTheProxy) {
    Serve("update/_ALL/.dbinfo.xml", "common");
    server.MapHost("updates.kestrom.example", www.Native());
    ASSERT_TRUE(Settings().SetInt(ProxyServerRegim, 2));
    ASSERT_TRUE(Settings().SetProxyString(ProxyHttp, server.HostPort()));
    for (const std::string authority : {"updates.kestrom.example", "updates.kestrom.example:8080"}) {
        HttpDownloadChannel channel;
        ASSERT_TRUE(channel.Open("http:\\\\" + authority + "\\update\\_ALL\\", ".dbinfo.xml"));
        ASSERT_TRUE(channel.SendRequest());
        EXPECT_EQ(ReadAll(channel), "common");
        EXPECT_EQ(server.Requests().back().target, "http://" + authority + "/update/_ALL/.dbinfo.xml");
    }
}

} // namespace
