#pragma once
// The built program in a temporary program folder against the test HTTP server: a customer's
// list and a common list of a few bases (one installed in an older version), their archives,
// and settings that reach the common list's fixed host through the server acting as the
// program's proxy (mode 2). Logging is on.
#include "foundation/LumbrakeApp.h"
#include "support/EngineTest.h"
#include "support/HttpTestServer.h"
#include "support/KestromProgram.h"
#include "support/TempFolder.h"
#include "tools/SampleTree.h"

#include <kestrom_config.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace programtest {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The log's end-of-work row, the last of a run that got that far.
inline constexpr char kEndOfWork[] = "Работа программы завершена.\n***";

inline const std::vector<sample::SampleBase>& Bases() {
    static const std::vector<sample::SampleBase> bases = {
        {"Нормативная база ФЕР", "FER", 1, "Нормативная база", "4.2.0", "01.12.2026", "FER.rar", "ФЕР", "fer.xkr",
         2 * 1024 * 1024 + 100, false, sample::Fault::None, "01.03.2026"},
        {"Цены на материалы", "PRM", 2, "Ценовая база", "4.1.0", "20.11.2026", "Цены_prm.rar", "Цены", "prm.xks", 300000,
         false},
        {"Технологические части", "TCH", 5, "Технологические части", "4.0.0", "05.12.2026", "TCH.rar", "ТЧ",
         "tch.xktc", 100000, true},
    };
    return bases;
}

// The sample base of that code.
inline const sample::SampleBase& Base(const std::string& code) {
    for (const sample::SampleBase& base : Bases())
        if (base.code == code)
            return base;
    throw std::runtime_error("no sample base " + code);
}

class ProgramTest : public testing::Test {
protected:
    ProgramTest() {
        sample::WriteServerFolder(serverRoot.Native(), Bases());
        sample::WriteProgramFolder(program.Native(), Bases());
        server.MapHost(KESTROM_COMMON_LIST_HOST, serverRoot.Native());
        WriteSettings(server.Port());
        theApp.InitTitle();
    }

    // `serverUrl` empty: the test server's own "/update".
    void WriteSettings(std::uint16_t port, const std::string& serverUrl = {}) {
        testsupport::WriteSettingsFile(program.Native(),
                                       {{"Server", serverUrl.empty() ? server.Url() + "/update" : serverUrl},
                                        {"LogEnabled", "1"},
                                        {"MaxLogFiles", "50"},
                                        {"ProxyServerRegim", "2"},
                                        {"ProxyHttp", "127.0.0.1"},
                                        {"ProxyServerPort", std::to_string(port)}});
    }

    fs::path File(const std::string& relative) const { return program.Native() / fs::path(relative); }

    // A stand-in for the product: holds its lock until the child is stopped.
    std::unique_ptr<testsupport::ChildProcess> StartProduct() {
        const fs::path lock = mutexes.Native() / "Global_NorvalisOneMoreInstancePreventMutex.lock";
        auto product = std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{"flock", lock.string(), "sleep", "600"},
            mutexes.Native() / "product.txt");
        EXPECT_TRUE(testsupport::WaitFor([&] { return fs::exists(lock); }));
        return product;
    }
    std::string Log() const { return testsupport::ReadRunLog(program.Native()); }
    std::optional<int> Marker() const { return testsupport::ConfigInt(program.Native(), "Vaduvaroravuro"); }

    testsupport::TempFolder program;
    testsupport::TempFolder mutexes;
    testsupport::TempFolder serverRoot;
    testsupport::HttpTestServer server{serverRoot.Native()};
    testsupport::KestromProgram kestrom{program.Native(), mutexes.Native()};
};

} // namespace programtest
