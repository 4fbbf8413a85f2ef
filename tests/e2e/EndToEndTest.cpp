// The whole road of an update, end to end: the real program in a temporary program folder,
// the sample update tree of the demo served by nginx, and tinyproxy with Basic authentication
// for the proxy modes. Each test checks the disk and the bytes of the log.
#include "foundation/CredentialCipher.h"
#include "foundation/LumbrakeApp.h"
#include "platform/Codepage.h"
#include "platform/NamedMutex.h"
#include "support/EngineTest.h"
#include "support/KestromProgram.h"
#include "support/PeerServers.h"
#include "support/TempFolder.h"
#include "support/ui/XvfbServer.h"
#include "tools/SampleTree.h"

#include <kestrom_config.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using sample::Fault;
using sample::SampleBase;
using testsupport::ReadFile;
using Config = std::vector<std::pair<std::string, std::string>>;

constexpr char kEndOfWork[] = "Работа программы завершена.\n***";

// The bases a -u run of the sample connects: every listed one but the two that fail on purpose
// and the one below its version mask.
bool Connects(const SampleBase& base) {
    return base.fault == Fault::None && !base.belowMask;
}

std::vector<fs::path> FilesBelow(const fs::path& folder) {
    std::vector<fs::path> files;
    if (fs::exists(folder))
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
                files.push_back(fs::relative(entry.path(), folder));
    std::sort(files.begin(), files.end());
    return files;
}

// The one day folder below a folder ("20261215"), or empty.
fs::path DayFolder(const fs::path& folder) {
    if (fs::exists(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_directory() && entry.path().filename().string().size() == 8)
                return entry.path();
    return {};
}

class EndToEnd : public testing::Test {
protected:
    EndToEnd() {
        sample::WriteServerFolder(serverRoot.Native());
        sample::WriteProgramFolder(program.Native());
        // The customer's list from the sample server; the common list's fixed host through the
        // program's own proxy setting, nginx standing in as the proxy, as in the demo.
        Configure({{"ProxyServerRegim", "2"},
                   {"ProxyHttp", "127.0.0.1"},
                   {"ProxyServerPort", std::to_string(nginx->Port())}});
    }

    void Configure(Config proxy) {
        Config config{{"Server", nginx->Url() + "/update"}, {"LogEnabled", "1"}, {"MaxLogFiles", "20"}};
        config.insert(config.end(), proxy.begin(), proxy.end());
        testsupport::WriteSettingsFile(program.Native(), config);
    }

    fs::path File(const std::string& relative) const { return program.Native() / fs::path(relative); }
    std::string Log() const { return testsupport::ReadRunLog(program.Native()); }
    std::string Global() const { return ReadFile(File("global.xml")); }

    // kestrom -u, ending as the sample expects (it fails two archives on purpose) unless told.
    void RunUpdate(int expected = sample::ExpectedExitCode()) {
        const auto code = kestrom.Run({"-u"}, 60s);
        ASSERT_EQ(code, expected) << kestrom.Output() << Log();
    }

    // Every base that the run connects lies in the data folder with the offered bytes and is
    // recorded in global.xml with the server's date.
    void ExpectConnected(const SampleBase& base) {
        SCOPED_TRACE(base.code);
        const fs::path file = File("Data") / fs::path(base.folder) / base.baseFile;
        ASSERT_TRUE(fs::exists(file));
        EXPECT_EQ(ReadFile(file), sample::BaseFileBytes(base, false));
        const std::string global = platform::Cp1251ToUtf8(Global());
        const auto section = global.find("<sec name=\"" + base.code + "\"");
        ASSERT_NE(section, std::string::npos);
        const std::string entry = global.substr(section, global.find("</sec>", section) - section);
        EXPECT_NE(entry.find("val=\"" + base.date + "\""), std::string::npos) << entry;
        EXPECT_NE(entry.find(sample::DataPath(base)), std::string::npos) << entry;
    }

    void ExpectNothingConnected(const std::string& globalBefore) {
        EXPECT_EQ(Global(), globalBefore);
        EXPECT_FALSE(fs::exists(File("Backup")) && !FilesBelow(File("Backup")).empty());
        for (const SampleBase& base : sample::SampleBases()) {
            if (base.installedDate.empty()) {
                EXPECT_FALSE(fs::exists(File("Data") / fs::path(base.folder))) << base.code;
            }
        }
    }

    // The log file's bytes as the product's tools read them: code page 1251, CR LF only.
    void ExpectLogBytes() {
        std::string raw;
        for (const auto& entry : fs::directory_iterator(program.Native()))
            if (entry.path().extension() == ".log")
                raw += ReadFile(entry.path());
        ASSERT_FALSE(raw.empty());
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\n') {
                ASSERT_TRUE(i > 0 && raw[i - 1] == '\r') << "a bare line feed at byte " << i;
            }
        }
        EXPECT_NE(raw.find(platform::Utf8ToCp1251("Работа программы завершена.\r\n***")), std::string::npos);
    }

    // What an update of the whole sample leaves, whichever way it was started: every base that
    // can be connected is, the replaced ones are backed up, the two faulty archives are reported
    // with their reasons, and the run ended normally.
    void ExpectTheSampleUpdated() {
        for (const SampleBase& base : sample::SampleBases()) {
            if (Connects(base)) {
                ExpectConnected(base);
            } else if (!base.baseFile.empty()) {
                EXPECT_FALSE(fs::exists(File("Data") / fs::path(base.folder) / base.baseFile)) << base.code;
            }
        }
        // The two installed bases that were replaced lie in the day's backup folder, as they were.
        const fs::path backups = DayFolder(File("Backup"));
        ASSERT_FALSE(backups.empty());
        std::vector<fs::path> expected;
        for (const SampleBase& base : sample::SampleBases())
            if (!base.installedDate.empty()) {
                expected.push_back(fs::path(base.folder) / base.baseFile);
                EXPECT_EQ(ReadFile(backups / expected.back()), sample::BaseFileBytes(base, true));
            }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(FilesBelow(backups), expected);

        // What failed: the wrong MD5 and the archive without a base file, each with its reason; both
        // leave what they brought in the day's download folder.
        const std::string log = Log();
        const auto md5Failure = log.find("ошибка проверки контрольной суммы архива.");
        ASSERT_NE(md5Failure, std::string::npos) << log;
        EXPECT_NE(log.rfind("PREQ264", md5Failure), std::string::npos);
        EXPECT_NE(log.find("ошибка. архив распакован, однако базы нужного типа в архиве не обнаружено."),
                  std::string::npos);
        EXPECT_EQ(log.find("OLD35"), std::string::npos) << "below its version mask: never offered";
        const fs::path downloads = DayFolder(File("Data") / "Download");
        ASSERT_FALSE(downloads.empty());
        EXPECT_TRUE(fs::exists(downloads / "Ремонт" / "data.bin"));
        EXPECT_TRUE(fs::exists(downloads / "PREQ264.rar")) << "kept, but never unpacked";
        EXPECT_FALSE(fs::exists(downloads / "Оборудование"));

        EXPECT_EQ(testsupport::ConfigInt(program.Native(), "Vaduvaroravuro"), 2);
        EXPECT_EQ(log.rfind(kEndOfWork), log.size() - std::string(kEndOfWork).size());
        ExpectLogBytes();
    }

    testsupport::TempFolder program;
    testsupport::TempFolder mutexes;
    testsupport::TempFolder serverRoot;
    std::unique_ptr<testsupport::NginxServer> nginx = std::make_unique<testsupport::NginxServer>(serverRoot.Native());
    testsupport::KestromProgram kestrom{program.Native(), mutexes.Native()};
};

TEST_F(EndToEnd, UpdateRunConnectsNewBasesAndUpdatesWithBackups) {
    RunUpdate();
    ExpectTheSampleUpdated();
}

TEST_F(EndToEnd, ASecondRunOfTheDayFindsTheConnectedBasesUpToDateAndMakesFoldersUnique) {
    RunUpdate();
    const std::string globalAfterFirst = Global();
    RunUpdate();

    const std::string log = Log();
    // The second run's file offers only the two that failed, and connects nothing new.
    const std::string second = log.substr(log.rfind("Запуск программы обновления"));
    EXPECT_NE(second.find("Новых баз: 2, обновлений: 0"), std::string::npos) << second;
    for (const SampleBase& base : sample::SampleBases())
        if (Connects(base))
            ExpectConnected(base);
    EXPECT_EQ(platform::Cp1251ToUtf8(Global()).find("PREQ264"), std::string::npos);
    // The archive without a base file was unpacked a second time beside the first.
    const fs::path downloads = DayFolder(File("Data") / "Download");
    EXPECT_TRUE(fs::exists(downloads / "Ремонт" / "data.bin"));
    EXPECT_TRUE(fs::exists(downloads / "Ремонт(2)" / "data.bin"));
    EXPECT_TRUE(fs::exists(File("Kestrom" + DayFolder(File("Backup")).filename().string() + "(2).log")));
}

TEST_F(EndToEnd, CheckRunShowsTheOffersAndDownloadsNothing) {
    const std::string global = Global();
    auto child = kestrom.Start({"-r"});
    ASSERT_TRUE(testsupport::WaitFor([&] { return Log().find("Новых баз: 7, обновлений: 2") != std::string::npos; }, 60s))
        << kestrom.Output() << Log();
    EXPECT_TRUE(child->Running()) << "it waits for the user";
    EXPECT_EQ(Log().find("Получение базы"), std::string::npos);
    EXPECT_FALSE(fs::exists(File("Data") / "Download") && !FilesBelow(File("Data") / "Download").empty());
    child->Stop();
    ExpectNothingConnected(global);
}

// The road by hand, in a real window on an X server of the test's own, driven from the keyboard
// as a user would: "Запустить проверку", the box that reports the offers, "Обработать
// обновления" with every offered base marked, the summary boxes, and the close box.
TEST_F(EndToEnd, ManualRoadInARealWindowUpdatesWhatTheUserStarted) {
    testsupport::XvfbServer screen;
    auto child = kestrom.Start({}, screen.Environment());
    const pid_t pid = child->Pid();
    const unsigned long main = screen.WaitForWindow(pid, "Trelvane - обновление сметно-нормативных баз", 30s);
    ASSERT_NE(main, 0u) << kestrom.Output();
    EXPECT_EQ(Log().find("Дата и время начала проверки"), std::string::npos)
        << "a manual run waits for the user";

    // The focus starts on the first button, "Запустить проверку".
    ASSERT_TRUE(screen.TypeKeys(main, {"space"}));
    const unsigned long offers = screen.WaitForWindow(pid, "Проверка обновления баз", 60s, main);
    ASSERT_NE(offers, 0u) << kestrom.Output() << Log();
    // What the list shows, one log line per row; nothing is fetched before the user says so.
    const std::string checked = Log();
    EXPECT_NE(checked.find("Режим запуска: ручной"), std::string::npos) << checked;
    EXPECT_NE(checked.find("Новых баз: 7, обновлений: 2"), std::string::npos) << checked;
    for (const SampleBase& base : sample::SampleBases())
        EXPECT_EQ(checked.find("Код базы: " + base.code + " ") != std::string::npos, !base.belowMask)
            << base.code;
    EXPECT_EQ(checked.find("Получение обновлений баз"), std::string::npos);
    ASSERT_TRUE(screen.TypeKeys(offers, {"Return"}));
    ASSERT_TRUE(screen.WaitUntilGone(offers, 10s));
    std::this_thread::sleep_for(300ms); // a picture for people: the window has redrawn the list
    screen.SaveScreen(QStringLiteral("e2e-manual-after-check"));

    // The check moved the focus off the disabled buttons to the list; the processing button,
    // enabled by the list's marks, is the one before it.
    ASSERT_TRUE(screen.TypeKeys(main, {"shift+Tab", "space"}));
    // The summary, then the box that says that some archives failed; each answered with its
    // default button.
    for (const char* caption : {"Установка обновлений", "Загрузка обновлений"}) {
        SCOPED_TRACE(caption);
        const unsigned long box = screen.WaitForWindow(pid, caption, 60s, main);
        ASSERT_NE(box, 0u) << kestrom.Output() << Log();
        ASSERT_TRUE(screen.TypeKeys(box, {"Return"}));
        ASSERT_TRUE(screen.WaitUntilGone(box, 10s));
    }
    EXPECT_NE(Log().find("Всего загружено баз: 7 из 9, всего подключено баз: 7,"), std::string::npos)
        << Log();
    EXPECT_TRUE(child->Running()) << "the window stays until the user closes it";
    std::this_thread::sleep_for(300ms);
    screen.SaveScreen(QStringLiteral("e2e-manual-after-update"));

    screen.Close(main);
    ASSERT_EQ(child->Wait(30s), 0) << kestrom.Output() << Log();
    ExpectTheSampleUpdated();
    // A window closed by the user remembers where it was.
    EXPECT_TRUE(testsupport::ConfigInt(program.Native(), "Xsize").has_value());
}

struct LayoutCase {
    const char* name;
    const char* layouts; // as setxkbmap takes them; the first is the active one
    const char* key;     // the key of A with Ctrl, in xdotool's names
};

void PrintTo(const LayoutCase& c, std::ostream* out) {
    *out << c.name;
}

class CtrlAInLayouts : public EndToEnd, public testing::WithParamInterface<LayoutCase> {};

// Ctrl+A whichever keyboard layouts the user has, also a Russian one alone, where the key of A
// gives Ф: every row of the list is selected, as the row menu's "Копировать" shows (one line per
// selected row).
TEST_P(CtrlAInLayouts, SelectsEveryRow) {
    testsupport::XvfbServer screen;
    ASSERT_TRUE(screen.SetKeyboardLayout(GetParam().layouts));
    auto child = kestrom.Start({}, screen.Environment());
    const pid_t pid = child->Pid();
    const unsigned long main = screen.WaitForWindow(pid, "Trelvane - обновление сметно-нормативных баз", 30s);
    ASSERT_NE(main, 0u) << kestrom.Output();
    ASSERT_TRUE(screen.TypeKeys(main, {"space"}));
    const unsigned long offers = screen.WaitForWindow(pid, "Проверка обновления баз", 60s, main);
    ASSERT_NE(offers, 0u) << kestrom.Output() << Log();
    ASSERT_TRUE(screen.TypeKeys(offers, {"Return"}));
    ASSERT_TRUE(screen.WaitUntilGone(offers, 10s));

    // The check left the focus in the list.
    ASSERT_TRUE(screen.TypeKeys(main, {std::string("ctrl+") + GetParam().key}));
    ASSERT_TRUE(screen.Click(main, 0.5, 0.4, 3));
    std::this_thread::sleep_for(300ms); // a picture for people: the menu has opened
    screen.SaveScreen(QStringLiteral("e2e-ctrl-a-%1").arg(QString::fromUtf8(GetParam().name)));
    // "Копировать" is the menu's last item.
    ASSERT_TRUE(screen.TypeKeys(0, {"Up", "Return"}));
    std::string copied;
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            copied = screen.Clipboard();
            return !copied.empty();
        },
        10s));
    std::size_t rows = 0;
    for (std::size_t at = copied.find("\r\n"); at != std::string::npos; at = copied.find("\r\n", at + 2))
        ++rows;
    EXPECT_EQ(rows, 9u) << copied;

    screen.Close(main);
    EXPECT_EQ(child->Wait(30s), 0) << kestrom.Output() << Log();
}

INSTANTIATE_TEST_SUITE_P(Keyboards, CtrlAInLayouts,
                         testing::Values(LayoutCase{"ru", "ru", "Cyrillic_ef"},
                                         LayoutCase{"ru_then_us", "ru,us", "Cyrillic_ef"},
                                         LayoutCase{"us_then_ru", "us,ru", "a"}),
                         [](const testing::TestParamInfo<LayoutCase>& info) {
                             return std::string(info.param.name);
                         });

struct ProxyCase {
    const char* name;
    int mode;
    const char* password; // the one the program sends; the proxy wants "geheim"
    bool reaches;
    // Mode 1: the variable that names the proxy, and the one that names the customer's server
    // as reached without it (none: an empty no_proxy).
    const char* proxyVariable = "http_proxy";
    const char* bypassVariable = nullptr;
};

// The common list's folder URL as the log names it.
const std::string kCommonUrl = std::string("http:\\\\") + KESTROM_COMMON_LIST_HOST + "\\update\\_ALL\\";

void PrintTo(const ProxyCase& c, std::ostream* out) { *out << c.name; }

class ProxyModes : public EndToEnd, public testing::WithParamInterface<ProxyCase> {};

TEST_P(ProxyModes, CarryTheStoredCredentialsToTheProxy) {
    testsupport::TinyproxyServer proxy({.user = "kestrom",
                                        .password = "geheim",
                                        .upstreamDomain = ".kestrom.example",
                                        .upstreamPort = nginx->Port()});
    const std::string login = "kestrom";
    Config config{{"ProxyServerRegim", std::to_string(GetParam().mode)},
                  {"ProxyLogin", EncryptToText(login, std::string(kProxyLoginKey))},
                  {"ProxyPassword", EncryptToText(GetParam().password, login)}};
    testsupport::ChildEnvironment environment;
    if (GetParam().mode == 2) {
        config.emplace_back("ProxyHttp", "127.0.0.1");
        config.emplace_back("ProxyServerPort", std::to_string(proxy.Port()));
    } else {
        // Mode 1: the system's proxy settings, as a desktop sets them.
        environment.unset = {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"};
        environment.set = {{GetParam().proxyVariable, proxy.Url()}};
        if (GetParam().bypassVariable)
            environment.set.emplace_back(GetParam().bypassVariable, "127.0.0.1");
        else
            environment.set.emplace_back("no_proxy", "");
    }
    Configure(config);
    const std::string global = Global();

    ASSERT_EQ(kestrom.Run({"-u"}, 60s, environment),
              GetParam().reaches ? sample::ExpectedExitCode() : kExitNoList)
        << kestrom.Output() << Log();
    const std::string proxyLog = proxy.Log();
    const std::string log = Log();
    if (GetParam().reaches) {
        for (const SampleBase& base : sample::SampleBases())
            if (Connects(base))
                ExpectConnected(base);
        EXPECT_NE(proxyLog.find(KESTROM_COMMON_LIST_HOST), std::string::npos) << proxyLog;
        // The server that the bypass list names is reached without the proxy.
        EXPECT_EQ(proxyLog.find(nginx->Url() + "/update/") == std::string::npos,
                  GetParam().bypassVariable != nullptr)
            << proxyLog;
        EXPECT_EQ(log.find("причина: "), std::string::npos) << log;
    } else {
        EXPECT_TRUE(testsupport::LogsNoList(log)) << log;
        ExpectNothingConnected(global);
        // What the proxy answered, and which proxy: never the login or the password.
        const std::string cause =
            "    список баз не получен: список доступных баз в данный момент не доступен.\n"
            "        причина: ответ 40";
        EXPECT_NE(log.find(cause), std::string::npos) << log;
        EXPECT_NE(log.find(", прокси-сервер: http://127.0.0.1:" + std::to_string(proxy.Port()) + ")\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find(GetParam().password), std::string::npos) << log;
        EXPECT_EQ(log.find(login + ":"), std::string::npos) << log;
        EXPECT_EQ(log.find(kCommonUrl + " установлено"), std::string::npos) << log;
    }
    ExpectLogBytes();
}

INSTANTIATE_TEST_SUITE_P(Proxy, ProxyModes,
                         testing::Values(ProxyCase{"OwnProxySetting", 2, "geheim", true},
                                         ProxyCase{"SystemProxySettings", 1, "geheim", true},
                                         ProxyCase{"SystemProxyInUpperCase", 1, "geheim", true, "HTTP_PROXY"},
                                         ProxyCase{"SystemProxyWithABypassInUpperCase", 1, "geheim", true,
                                                   "HTTP_PROXY", "NO_PROXY"},
                                         ProxyCase{"WrongPassword", 2, "falsch", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A proxy that denies the common list's host, as a company's list of allowed sites would: the
// customer's bases come, and the log says which list did not and why, with no word of a
// connection to its server.
TEST_F(EndToEnd, ACommonListThatTheProxyDeniesIsNamedWithItsCause) {
    testsupport::TinyproxyServer proxy({.upstreamDomain = ".kestrom.example",
                                        .upstreamPort = nginx->Port(),
                                        .deniedHost = KESTROM_COMMON_LIST_HOST});
    Configure({{"ProxyServerRegim", "2"},
               {"ProxyHttp", "127.0.0.1"},
               {"ProxyServerPort", std::to_string(proxy.Port())}});
    RunUpdate();

    for (const SampleBase& base : sample::SampleBases())
        if (Connects(base) && !base.common)
            ExpectConnected(base);
    const std::string log = Log();
    EXPECT_EQ(log.find(kCommonUrl + " установлено"), std::string::npos) << log;
    const std::string row = "    список баз с сервера " + kCommonUrl + " не получен: ответ 403 ";
    const auto at = log.find(row);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find("(запрос: http://" + std::string(KESTROM_COMMON_LIST_HOST) +
                           "/update/_ALL/.dbinfo.xml, прокси-сервер: http://127.0.0.1:" +
                           std::to_string(proxy.Port()) + ")\n    cписок баз успешно получен.\n",
                       at),
              std::string::npos)
        << log;
    // In the place of its connection row: after the customer's server's.
    EXPECT_NE(
        log.rfind("    подключение к серверу http:\\\\" + nginx->HostPort() + "\\update\\ установлено.\n",
                  at),
        std::string::npos)
        << log;
    ExpectLogBytes();
}

TEST_F(EndToEnd, WhileTheProductRunsNothingIsConnected) {
    // A helper process holds the product's mutex: the program asks for it to be closed.
    testsupport::ChildProcess product({"flock", (mutexes.Native() / "Global_NorvalisOneMoreInstancePreventMutex.lock").string(),
                                       "sleep", "600"},
                                      mutexes.Native() / "product.txt");
    ASSERT_TRUE(testsupport::WaitFor([&] { return fs::exists(mutexes.Native() / "Global_NorvalisOneMoreInstancePreventMutex.lock"); }));
    const std::string global = Global();
    auto child = kestrom.Start({"-u"});
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return Log().find("Обнаружена запущенная программа. Ожидание закрытия программы") != std::string::npos; },
        60s))
        << kestrom.Output() << Log();
    EXPECT_TRUE(child->Running()) << "the box asks to close the product, even in a -u run";
    EXPECT_EQ(Global(), global);
    EXPECT_FALSE(fs::exists(File("Backup")) && !FilesBelow(File("Backup")).empty());
    child->Stop();
}

TEST_F(EndToEnd, AServerThatIsDownChangesNothing) {
    nginx.reset();
    const std::string global = Global();
    RunUpdate(kExitNoList);
    EXPECT_TRUE(testsupport::LogsNoList(Log())) << Log();
    ExpectNothingConnected(global);
    EXPECT_EQ(testsupport::ConfigInt(program.Native(), "Vaduvaroravuro"), 2);
    ExpectLogBytes();
}

TEST_F(EndToEnd, ADamagedListIsReportedAndNothingIsDownloaded) {
    testsupport::WriteFile(serverRoot.Native() / "update" / ".dbinfo.xml", "<Allbase><DBInfo Path=\"x.rar\"");
    const std::string global = Global();
    RunUpdate(kExitNoList);
    EXPECT_NE(Log().find("Ошибка. Список имеет неверный формат."), std::string::npos) << Log();
    EXPECT_EQ(Log().find("Получение базы"), std::string::npos);
    ExpectNothingConnected(global);
    ExpectLogBytes();
}

} // namespace
