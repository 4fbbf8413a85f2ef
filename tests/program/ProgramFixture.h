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
#include <string>
#include <vector>

namespace programtest {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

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

class ProgramTest : public testing::Test {
protected:
    ProgramTest() {
        sample::WriteServerFolder(serverRoot.Native(), Bases());
        sample::WriteProgramFolder(program.Native(), Bases());
        server.MapHost(KESTROM_COMMON_LIST_HOST, serverRoot.Native());
        WriteSettings(server.Port());
        theApp.InitTitle();
    }

    void WriteSettings(std::uint16_t port) {
        testsupport::WriteSettingsFile(program.Native(), {{"Server", server.Url() + "/update"},
                                                          {"LogEnabled", "1"},
                                                          {"MaxLogFiles", "50"},
                                                          {"ProxyServerRegim", "2"},
                                                          {"ProxyHttp", "127.0.0.1"},
                                                          {"ProxyServerPort", std::to_string(port)}});
    }

    fs::path File(const std::string& relative) const { return program.Native() / fs::path(relative); }
    std::string Log() const { return testsupport::ReadRunLog(program.Native()); }
    std::optional<int> Marker() const { return testsupport::ConfigInt(program.Native(), "Vaduvaroravuro"); }

    testsupport::TempFolder program;
    testsupport::TempFolder mutexes;
    testsupport::TempFolder serverRoot;
    testsupport::HttpTestServer server{serverRoot.Native()};
    testsupport::KestromProgram kestrom{program.Native(), mutexes.Native()};
};

} // namespace programtest
