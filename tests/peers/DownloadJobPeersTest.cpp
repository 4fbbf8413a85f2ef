// Jobs of the downloader against real peers: nginx as the update server, tinyproxy as a proxy with
// Basic authentication.
#include "engine/BasesDownloader.h"
#include "engine/DownloadResults.h"
#include "engine/HttpDownloadChannel.h"
#include "foundation/Helpers.h"
#include "foundation/LumbrakeApp.h"
#include "foundation/MD5Provider.h"
#include "foundation/SettingsAccess.h"
#include "platform/Paths.h"
#include "support/EngineTest.h"
#include "support/PeerServers.h"
#include "support/ProgramFolder.h"
#include "support/RarWriter.h"
#include "support/Watchdog.h"

#include <gtest/gtest.h>

#include <kestrom_config.h>

#include <optional>
#include <regex>
#include <thread>

using namespace std::chrono_literals;
using testsupport::NginxServer;
using testsupport::RandomBytes;
using testsupport::TinyproxyOptions;
using testsupport::TinyproxyServer;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMiB = HttpDownloadChannel::kBlockSize;

class PeerJobs : public testing::Test {
protected:
    void SetUp() override {
        testsupport::WriteFile(www / "update" / ".dbinfo.xml", "customer list");
        testsupport::WriteFile(www / "update" / "_ALL" / ".dbinfo.xml", "common list");
        fs::create_directories(www / "update" / "Нормы");
        testsupport::WriteRar(www / "update" / "Нормы" / "база #1.rar",
                              {{"Нормы\\база.xkr", big}, {"Нормы\\readme.txt", "r"}});
        testsupport::WriteRar(www / "update" / "tech parts.rar", {{"tech.txt", "t"}, {"Tech\\p.xktc", "p"}});
        testsupport::WriteSettingsFile(program.Native(),
                                       {{"Server", "http:\\\\" + nginx.HostPort() + "\\update\\"}});
        ASSERT_TRUE(CreateAllFolders(job));
    }

    SettingsAccess& Settings() { return *theApp.GetSettings(); }
    void UseProxy(const TinyproxyServer& proxy, const std::string& password) {
        Settings().SetInt(ProxyServerRegim, 2);
        Settings().SetProxyString(ProxyHttp, "127.0.0.1");
        Settings().SetInt(ProxyServerPort, proxy.Port());
        Settings().SetProxyString(ProxyLogin, "user");
        Settings().SetProxyString(ProxyPassword, password);
    }
    DownloadTask Job(bool fullMode, std::vector<DownloadItem> items) {
        return testsupport::MakeJob(fullMode ? job : program.Win(), fullMode, std::move(items));
    }
    std::vector<DownloadItem> Archives() {
        const auto md5 = [&](const fs::path& p) { return GetFileMD5(platform::FromNativePath(p.string())); };
        fs::create_directories(platform::ToNativePath(job + "Нормы"));
        return {{"Нормы\\база #1.rar", 0, md5(www / "update" / "Нормы" / "база #1.rar"), ".dbinfo.xml"},
                {"tech parts.rar", 4, md5(www / "update" / "tech parts.rar"), ".dbinfo.xml"}};
    }
    DownloadResults Finish() {
        EXPECT_TRUE(testsupport::WaitUntilIdle(downloader));
        DownloadResults results;
        EXPECT_TRUE(downloader.GetResults(&results));
        return results;
    }

    testsupport::Watchdog watchdog{120s};
    testsupport::ProgramFolder program;
    const std::string job = program.Win("Data\\Download\\20240105\\");
    const fs::path www = program.Native() / "www";
    const std::string big = RandomBytes(3 * kMiB + 12345);
    NginxServer nginx{www};
    BasesDownloader downloader;
};

TEST_F(PeerJobs, ArchivesFromNginxArriveVerifiedAndUnpacked) {
    ASSERT_TRUE(downloader.Prepare(Job(true, Archives())));
    ASSERT_TRUE(downloader.Start());
    const DownloadResults r = Finish();
    ASSERT_EQ(r.results.size(), 2u) << nginx.Log();
    // The archive's folder Нормы\ meets the download's own sub-folder of that name.
    EXPECT_EQ(r.results[0], job + "Нормы(2)\\база.xkr") << r.errors << nginx.Log();
    EXPECT_EQ(r.results[1], job + "Tech\\p.xktc");
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(testsupport::ReadFile(platform::ToNativePath(r.results[0])), big);
}

TEST_F(PeerJobs, ListsAndArchivesThroughTinyproxyWithBasicAuthentication) {
    TinyproxyServer proxy({.user = "user",
                           .password = "secret",
                           .upstreamDomain = ".kestrom.example",
                           .upstreamPort = nginx.Port()});
    UseProxy(proxy, "secret");

    ASSERT_TRUE(downloader.Prepare(Job(
        false, {{".dbinfo.xml", -1, "", ".dbinfo.xml"}, {".dbinfo_ALL.xml", -1, "", ".dbinfo_ALL.xml"}})));
    ASSERT_TRUE(downloader.Start());
    DownloadResults r = Finish();
    EXPECT_EQ(r.results,
              (std::vector<std::string>{program.Win(".dbinfo.xml"), program.Win(".dbinfo_ALL.xml")}))
        << r.errors << proxy.Log();
    EXPECT_EQ(testsupport::ReadFile(program.File(".dbinfo_ALL.xml")), "common list")
        << "the common list's fixed host is reached through the proxy";

    // A pause as soon as the archive job runs; the resume asks nginx again through the proxy.
    ASSERT_TRUE(downloader.Prepare(Job(true, Archives())));
    ASSERT_TRUE(downloader.Start());
    ASSERT_TRUE(testsupport::WaitFor([&] { return downloader.GetState() != BasesDownloader::wsPrepared; }));
    downloader.Pause();
    std::this_thread::sleep_for(300ms);
    downloader.Start();
    r = Finish();
    EXPECT_EQ(r.GetItemResult(0), BasesDownloader::irDone) << r.errors << proxy.Log();
    EXPECT_EQ(r.GetItemResult(1), BasesDownloader::irDone);
    const auto blocks = fs::file_size(www / "update" / "Нормы" / "база #1.rar") / kMiB + 1 + 1;
    EXPECT_EQ(downloader.GetMbWritten(), static_cast<std::int32_t>(blocks)) << "no block is written twice";
}

TEST_F(PeerJobs, WrongProxyPasswordFailsEveryFile) {
    TinyproxyServer proxy({.user = "user", .password = "secret"});
    UseProxy(proxy, "wrong");
    auto items = Archives();
    ASSERT_TRUE(downloader.Prepare(Job(true, items)));
    ASSERT_TRUE(downloader.Start());
    const DownloadResults r = Finish();
    EXPECT_EQ(r.results, (std::vector<std::string>{"", ""}));
    EXPECT_EQ(r.errors, "При работе со скаченным файлом " + job + items[0].name +
                            " произошла ошибка : неизвестная ошибка\n" + "При работе со скаченным файлом " +
                            job + items[1].name + " произошла ошибка : неизвестная ошибка\n");
}

// The stored password reaches tinyproxy as it is, never percent-decoded on its way: a proxy that
// wants the decoded form refuses it, and an escaped NUL still makes a request that the proxy
// answers.
class PeerStoredPassword : public PeerJobs,
                           public testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(PeerStoredPassword, IsNotDecodedOnItsWay) {
    const auto& [stored, decoded] = GetParam();
    TinyproxyServer proxy({.user = "user", .password = decoded});
    UseProxy(proxy, stored);
    ASSERT_TRUE(downloader.Prepare(Job(false, {{".dbinfo.xml", -1, "", ".dbinfo.xml"}})));
    ASSERT_TRUE(downloader.Start());
    const DownloadResults r = Finish();
    EXPECT_EQ(r.GetItemResult(0), BasesDownloader::irFailed);
    ASSERT_EQ(r.causes.size(), 1u);
    // The proxy's own refusal (401 for credentials sent with the first request, else 407), not
    // a request that could not be made.
    EXPECT_TRUE(std::regex_search(r.causes[0].Text(), std::regex("^ответ 40[17] ")))
        << r.causes[0].Text() << proxy.Log();
}

INSTANTIATE_TEST_SUITE_P(Cases, PeerStoredPassword,
                         testing::Values(std::pair{"pw%41x", "pwAx"}, std::pair{"ab%00cd", "abcd"}),
                         [](const auto& info) { return info.index == 0 ? "AnEscape" : "AnEscapedNul"; });

// A pause inside the large archive and the resume, against nginx (4 MiB a second, so that the
// pause falls inside the file) directly and through tinyproxy: the resumed request is answered
// with the rest of the file only, and the file arrives whole.
class PeerResume : public PeerJobs, public testing::WithParamInterface<bool> {};

TEST_P(PeerResume, FetchesOnlyTheRestOfThePausedArchive) {
    NginxServer slow(www, "4m");
    std::optional<TinyproxyServer> proxy;
    if (GetParam()) {
        proxy.emplace(TinyproxyOptions{.user = "user", .password = "secret"});
        UseProxy(*proxy, "secret");
    }
    const fs::path archive = www / "update" / "Нормы" / "база #1.rar";
    testsupport::WriteRar(archive, {{"Нормы\\база.xkr", RandomBytes(8 * kMiB, 5)}});
    DownloadTask task = Job(true, {Archives()[0]});
    std::size_t position = 0;
    for (const auto& source : Settings().GetListUrls()) {
        if (source.second == ".dbinfo.xml")
            task.urls[position] = "http:\\\\" + slow.HostPort() + "\\update\\";
        ++position;
    }

    Settings().SetInt(LogEnabled, 1); // for the row of the pause
    ASSERT_TRUE(downloader.Prepare(task));
    ASSERT_TRUE(downloader.Start());
    ASSERT_TRUE(testsupport::WaitFor([&] { return downloader.GetMbWritten() >= 2; }, 60s));
    downloader.Pause();
    // The pause takes at the end of the block coming in: the worker closes the request and says so.
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            return testsupport::ReadRunLog(program.Native()).find("скачивание базы приостановлено(") !=
                   std::string::npos;
        },
        60s));
    ASSERT_EQ(downloader.GetState(), BasesDownloader::wsPaused);
    ASSERT_TRUE(downloader.Start());
    const DownloadResults r = Finish();
    ASSERT_EQ(r.GetItemResult(0), BasesDownloader::irDone) << r.errors << slow.AccessLog();
    const auto size = fs::file_size(archive);
    EXPECT_EQ(downloader.GetMbWritten(), static_cast<std::int32_t>(size / kMiB + 1)) << "no block twice";

    // The second answer is a 206 of whole blocks short of the file's end.
    const std::string log = slow.AccessLog();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex("\" 206 ([0-9]+) "))) << log;
    const std::uint64_t rest = std::stoull(m[1]);
    EXPECT_LT(rest, size);
    EXPECT_EQ((size - rest) % kMiB, 0u) << log;
    EXPECT_GE(size - rest, 2 * kMiB) << log;
}

INSTANTIATE_TEST_SUITE_P(Cases, PeerResume, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ThroughTinyproxy" : "Direct"; });

} // namespace
