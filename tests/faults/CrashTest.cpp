// A connection killed in the middle. `kestrom -u` runs with a library preloaded that kills it
// with SIGKILL right after the N-th successful call of one kind (a move, a second name, a
// removal, a sync, a folder made or removed) from the moment the connection makes the backup
// folder; N goes 1, 2, ... until a run gets through. After every kill both stores parse,
// global.xml is either the old file or the new one and names no file that is not there, every
// base file lies at its old place, in the backup folder or at its new place, and the run marker
// says whether the run got as far as saving the settings. The next `kestrom -u` logs the
// abnormal end exactly when the marker was left at 1, and brings every base up to date.
//
// The sample: two installed bases that the server offers newer (both are backed up; the new file
// of one lands where the old one was, the other's old file lies in a folder of another name) and
// one new base. Each kill point prints one line of the table "kill point | state on disk | next
// start".
#include "platform/Codepage.h"
#include "support/EngineTest.h"
#include "support/GlobalEntries.h"
#include "support/HttpTestServer.h"
#include "support/KestromProgram.h"
#include "support/TempFolder.h"
#include "tools/SampleTree.h"

#include <kestrom_config.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using sample::SampleBase;
using testsupport::ReadFile;

constexpr char kAbnormalEnd[] =
    "Внимание! Предыдущий сеанс работы был аварийно завершен. Возможны ошибки в файловой системе.\n";
constexpr int kKilled = 128 + 9;

const std::vector<SampleBase>& Bases() {
    static const std::vector<SampleBase> bases = {
        {"Нормативная база ФЕР", "FER", 1, "Нормативная база", "4.2.0", "01.12.2026", "FER.rar", "ФЕР", "fer.xkr",
         300000, false, sample::Fault::None, "01.03.2026"},
        {"Цены на материалы", "PRM", 2, "Ценовая база", "4.1.0", "20.11.2026", "Цены_prm.rar", "Цены", "prm.xks", 200000,
         false, sample::Fault::None, "15.05.2026"},
        {"Технологические части", "TCH", 5, "Технологические части", "4.0.0", "05.12.2026", "TCH.rar", "ТЧ",
         "tch.xktc", 100000, true},
    };
    return bases;
}

// The installed PRM lies in a folder named otherwise than the one its new file comes in.
const std::string kOldPrmFolder = "Цены 2025";

fs::path OldPlace(const fs::path& program, const SampleBase& base) {
    return program / "Data" / (base.code == "PRM" ? kOldPrmFolder : base.folder) / base.baseFile;
}

bool Installed(const SampleBase& base) {
    return !base.installedDate.empty();
}

// The base file that global.xml names for a base, or none when it has no entry.
std::optional<fs::path> NamedFile(const std::map<std::string, testsupport::GlobalEntry>& entries,
                                  const fs::path& program, const SampleBase& base) {
    const auto entry = entries.find(base.code);
    if (entry == entries.end())
        return std::nullopt;
    return testsupport::NativeOfStoredPath(program, entry->second.path);
}

// Every file below the folder with exactly these bytes, relative to it.
std::vector<fs::path> FilesHolding(const fs::path& folder, const std::string& bytes) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.file_size() == bytes.size() && ReadFile(entry.path()) == bytes)
            found.push_back(fs::relative(entry.path(), folder));
    return found;
}

std::string Join(const std::vector<fs::path>& paths) {
    std::string text;
    for (const fs::path& path : paths)
        text += (text.empty() ? "" : ", ") + path.string();
    return text.empty() ? "nowhere" : text;
}

// Where the copies of a base file lie: the old file at its old place or below Backup, the new
// one below the day's download folder or below Data. Fails the test when one is nowhere allowed.
std::string Locate(const fs::path& program, const SampleBase& base, bool installed) {
    const std::vector<fs::path> copies = FilesHolding(program, sample::BaseFileBytes(base, installed));
    const fs::path oldPlace = fs::relative(OldPlace(program, base), program);
    bool allowed = !copies.empty();
    for (const fs::path& copy : copies) {
        const std::string top = copy.begin()->string();
        // A new file lies in the day's download folder (Data/Download) or is connected below Data.
        allowed = allowed && (installed ? copy == oldPlace || top == "Backup" : top == "Data");
    }
    EXPECT_TRUE(allowed) << base.code << (installed ? " old" : " new") << " file: " << Join(copies);
    return Join(copies);
}

class CrashTest : public testing::TestWithParam<const char*> {
protected:
    CrashTest() {
        sample::WriteServerFolder(serverRoot.Native(), Bases());
        server.MapHost(KESTROM_COMMON_LIST_HOST, serverRoot.Native());
    }

    // A fresh program folder with the sample's installed bases and settings.
    void WriteProgramFolder(const fs::path& folder) const {
        sample::WriteProgramFolder(folder, Bases());
        const SampleBase& prm = Bases()[1];
        fs::create_directories(OldPlace(folder, prm).parent_path());
        fs::rename(folder / "Data" / prm.folder / prm.baseFile, OldPlace(folder, prm));
        fs::remove(folder / "Data" / prm.folder);
        std::string global = ReadFile(folder / "global.xml");
        const std::string from = platform::Utf8ToCp1251("\\Data\\" + prm.folder + "\\");
        global.replace(global.find(from), from.size(), platform::Utf8ToCp1251("\\Data\\" + kOldPrmFolder + "\\"));
        testsupport::WriteFile(folder / "global.xml", global);
        testsupport::WriteSettingsFile(folder, {{"Server", server.Url() + "/update"},
                                                {"LogEnabled", "1"},
                                                {"MaxLogFiles", "50"},
                                                {"ProxyServerRegim", "2"},
                                                {"ProxyHttp", "127.0.0.1"},
                                                {"ProxyServerPort", std::to_string(server.Port())}});
    }

    // One kill point: a run killed there, the disk checked, the next run and the disk again.
    // False when the run got through without being killed.
    bool KillAt(const std::string& kind, int n) {
        SCOPED_TRACE(kind + " #" + std::to_string(n));
        testsupport::TempFolder program;
        testsupport::TempFolder mutexes;
        const fs::path folder = program.Native();
        WriteProgramFolder(folder);
        const std::string globalBefore = ReadFile(folder / "global.xml");
        const testsupport::KestromProgram kestrom{folder, mutexes.Native()};

        const fs::path trace = mutexes.Native() / "trace.txt";
        testsupport::ChildEnvironment kill;
        kill.set = {{"LD_PRELOAD", KESTROM_KILL_LIBRARY},
                    {"KESTROM_KILL_ARM", (folder / "Backup").string()},
                    {"KESTROM_KILL_CALL", kind},
                    {"KESTROM_KILL_AT", std::to_string(n)},
                    {"KESTROM_KILL_TRACE", trace.string()},
                    // An AddressSanitizer build wants its run time first; here the library is.
                    {"ASAN_OPTIONS", AsanOptions()}};
        const std::optional<int> code = kestrom.Run({"-u"}, 90s, kill);
        EXPECT_TRUE(code == 0 || code == kKilled) << code.value_or(-1) << kestrom.Output();
        const std::vector<std::string> calls = Lines(fs::exists(trace) ? ReadFile(trace) : "");
        if (code == 0)
            return false;
        EXPECT_FALSE(calls.empty()) << "killed before the connection";

        std::ostringstream row;
        row << kind << " #" << n << ": " << Relative(calls.empty() ? "" : calls.back(), folder) << " | ";
        const bool globalSaved = Happened(calls, "rename", "/global.xml");
        const bool settingsSaved = Happened(calls, "rename", "/kestrom.xml");
        ExpectStores(folder, globalBefore, globalSaved, settingsSaved, row);
        const std::string logBefore = testsupport::ReadRunLog(folder);

        const std::optional<int> nextCode = kestrom.Run({"-u"}, 90s);
        EXPECT_EQ(nextCode, 0) << kestrom.Output();
        if (nextCode != 0)
            return true;
        const std::string next = testsupport::ReadRunLog(folder).substr(logBefore.size());
        EXPECT_EQ(next.find(kAbnormalEnd) != std::string::npos, !settingsSaved) << next;
        row << " | " << (next.find(kAbnormalEnd) != std::string::npos ? "row 73; " : "no row 73; ");
        ExpectUpToDate(folder, row);
        std::cout << row.str() << std::endl;
        return true;
    }

    // Both stores parse; global.xml is the old file until its rename and then names every base
    // at its new place; the marker is 1 until the settings file's rename. Every base file lies
    // where it may.
    void ExpectStores(const fs::path& folder, const std::string& globalBefore, bool globalSaved, bool settingsSaved,
                      std::ostringstream& row) {
        EXPECT_TRUE(testsupport::XmlFileParses(folder / "global.xml"));
        EXPECT_TRUE(testsupport::XmlFileParses(folder / "kestrom.xml"));
        EXPECT_EQ(testsupport::ConfigInt(folder, "Vaduvaroravuro"), settingsSaved ? 2 : 1);
        if (!globalSaved) {
            EXPECT_EQ(ReadFile(folder / "global.xml"), globalBefore);
        }
        row << "global.xml " << (globalSaved ? "new" : "old") << ", marker " << (settingsSaved ? 2 : 1) << ";";
        const auto entries = testsupport::ReadGlobalEntries(folder);
        ASSERT_TRUE(entries);
        for (const SampleBase& base : Bases()) {
            const std::optional<fs::path> file = NamedFile(*entries, folder, base);
            if (globalSaved) {
                ASSERT_TRUE(file) << base.code;
                EXPECT_EQ(entries->at(base.code).date, base.date) << base.code;
            }
            row << " " << base.code << ": ";
            if (file) {
                EXPECT_TRUE(fs::is_regular_file(*file))
                    << base.code << ": global.xml names " << file->string() << ", which is not there";
            }
            if (Installed(base))
                row << "old at " << Locate(folder, base, true) << "; ";
            row << "new at " << Locate(folder, base, false) << ";";
        }
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".tmp")
                row << " left: " << entry.path().filename().string() << ";";
    }

    // After the next run every base is recorded with the server's date and its file holds the
    // new bytes; nothing named is missing, and the old files are all kept.
    void ExpectUpToDate(const fs::path& folder, std::ostringstream& row) {
        const auto entries = testsupport::ReadGlobalEntries(folder);
        ASSERT_TRUE(entries);
        for (const SampleBase& base : Bases()) {
            SCOPED_TRACE(base.code);
            const std::optional<fs::path> file = NamedFile(*entries, folder, base);
            ASSERT_TRUE(file);
            EXPECT_EQ(entries->at(base.code).date, base.date);
            ASSERT_TRUE(fs::is_regular_file(*file));
            EXPECT_EQ(ReadFile(*file), sample::BaseFileBytes(base, false));
            row << base.code << " at " << fs::relative(*file, folder).string() << "; ";
            if (Installed(base))
                Locate(folder, base, true);
        }
    }

    static std::string AsanOptions() {
        const char* options = std::getenv("ASAN_OPTIONS");
        return std::string(options ? options : "") + (options && *options ? ":" : "") + "verify_asan_link_order=0";
    }

    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // True when a traced call of that kind names a path ending so as its last path.
    static bool Happened(const std::vector<std::string>& calls, const std::string& kind, const std::string& end) {
        for (const std::string& call : calls)
            if (call.rfind(kind + " ", 0) == 0 && call.size() >= end.size() &&
                call.compare(call.size() - end.size(), end.size(), end) == 0)
                return true;
        return false;
    }

    static std::string Relative(std::string call, const fs::path& folder) {
        const std::string prefix = folder.string() + "/";
        for (std::size_t at; (at = call.find(prefix)) != std::string::npos;)
            call.erase(at, prefix.size());
        return call;
    }

    testsupport::TempFolder serverRoot;
    testsupport::HttpTestServer server{serverRoot.Native()};
};

// Walks the kill points of one kind from the first until a run is not killed.
TEST_P(CrashTest, EveryKillPointLeavesTheBasesAndStoresWhole) {
    constexpr int kLimit = 40;
    int n = 1;
    while (n <= kLimit && KillAt(GetParam(), n) && !HasFatalFailure())
        ++n;
    EXPECT_GT(n, 1) << "no " << GetParam() << " after the connection started";
    EXPECT_LE(n, kLimit);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CrashTest, testing::Values("rename", "link", "unlink", "fsync", "mkdir", "rmdir"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
