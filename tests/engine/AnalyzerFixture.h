#pragma once
// A temporary program folder for the analyser's tests: the program file, global.xml with the
// version masks and installed bases, list files, the data folder, the download folder of the
// day, and the run's log file. The store, the log writer and the clock start fresh for every test.
#include "engine/DBAnalyzer.h"
#include "foundation/LumbrakeApp.h"
#include "foundation/SettingsAccess.h"
#include "platform/Clock.h"
#include "platform/Codepage.h"
#include "platform/ModuleFile.h"
#include "platform/Paths.h"
#include "support/EngineTest.h"
#include "support/ProgramFolder.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace enginetest {

inline const char* const kTypeFolders[5] = {"Bases", "Prices", "Indexes", "IndirectCost", "TechParts"};
inline const char* const kMaskKeys[5] = {"xkr", "xks", "xki", "xknx", "xkt"};

// An entry of global.xml under "SOFTWARE\QUILLORY\TAVRIN40\<type folder>\<code>".
struct Installed {
    int type = 0;
    std::string code;
    std::string path; // as stored: relative (".\Data\...") or absolute
    std::string updateDate;
    bool hasUpdateDate = true;
};

inline std::string GlobalXml(const std::array<std::string, 5>& masks, const std::vector<Installed>& bases) {
    // The upper levels are written in two letter cases, as the product and the updater write them.
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Kestromer>\n"
                      " <sec name=\"Software\"><sec name=\"Quillory\"><sec name=\"TAVRIN40\">\n"
                      "  <sec name=\"BaseVersion\">\n";
    for (int t = 0; t < 5; ++t)
        if (!masks[t].empty())
            xml += "   <key name=\"" + std::string(kMaskKeys[t]) + "\" val=\"" +
                   testsupport::XmlEscape(masks[t]) + "\"/>\n";
    xml += "  </sec>\n";
    for (int t = 0; t < 5; ++t) {
        xml += "  <sec name=\"" + std::string(kTypeFolders[t]) + "\">\n";
        for (const Installed& b : bases) {
            if (b.type != t)
                continue;
            xml += "   <sec name=\"" + testsupport::XmlEscape(b.code) + "\"><key name=\"Path\" val=\"" +
                   testsupport::XmlEscape(b.path) + "\"/>";
            if (b.hasUpdateDate)
                xml += "<key name=\"UpdateDate\" val=\"" + testsupport::XmlEscape(b.updateDate) + "\"/>";
            xml += "</sec>\n";
        }
        xml += "  </sec>\n";
    }
    xml += " </sec></sec></sec>\n</Kestromer>\n";
    return xml;
}

// One DBInfo element of a list.
struct ListBase {
    std::string name = "База";
    std::string code = "CODE";
    std::string type = "1";
    std::string date = "10.01.2024";
    std::string version = "9.0";
    std::string path = "base.rar";
    std::string md5 = "0123456789abcdef0123456789abcdef";
    std::string archiveSize = "2048";
};

inline std::string DBInfoElement(const ListBase& b) {
    return "<DBInfo Path=\"" + testsupport::XmlEscape(b.path) + "\" ArchiveSize=\"" +
           testsupport::XmlEscape(b.archiveSize) + "\" MD5=\"" + testsupport::XmlEscape(b.md5) + "\">" +
           "<Property SKey=\"BASENAME\" SValue=\"" + testsupport::XmlEscape(b.name) + "\"/>" +
           "<Property SKey=\"BASECODE\" SValue=\"" + testsupport::XmlEscape(b.code) + "\"/>" +
           "<Property SKey=\"TYPE\" SValue=\"" + testsupport::XmlEscape(b.type) + "\"/>" +
           "<Property SKey=\"TYPENAME\" SValue=\"Сметные нормы\"/>" +
           "<Property SKey=\"UPDATEDATE\" SValue=\"" + testsupport::XmlEscape(b.date) + "\"/>" +
           "<Property SKey=\"BASEVERSION\" SValue=\"" + testsupport::XmlEscape(b.version) + "\"/></DBInfo>\n";
}

inline std::string ListXml(const std::vector<ListBase>& bases) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Allbase>\n";
    for (const ListBase& b : bases)
        xml += DBInfoElement(b);
    return xml + "</Allbase>\n";
}

// yyyymmdd of a day.month.year text, for expectations.
constexpr std::uint32_t Date(int day, int month, int year) {
    return static_cast<std::uint32_t>(year * 10000 + month * 100 + day);
}

// A test name made of the letters and digits of a case's description.
template <class Case> std::string CaseName(const testing::TestParamInfo<Case>& info) {
    std::string name;
    for (const char* p = info.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

// The day of the dated folders, 15.03.2024 at 10:00, fixed so that a test running over midnight
// agrees with itself.
inline void FixTheDay() {
    std::tm day{};
    day.tm_year = 2024 - 1900;
    day.tm_mon = 2;
    day.tm_mday = 15;
    day.tm_hour = 10;
    platform::SetLocalTimeForTest(day);
}

class AnalyzerTest : public testing::Test {
protected:
    // Masks: type 0 (TYPE 1) has 5.2, the others 0.0.
    std::array<std::string, 5> masks{"5.2", "0.0", "0.0", "0.0", "0.0"};
    testsupport::ProgramFolder folder;
    DBAnalyzer analyzer;

    void SetUp() override { FixTheDay(); }

    std::filesystem::path Native(const std::string& relative) const { return folder.Native() / relative; }

    void WriteGlobal(const std::vector<Installed>& bases = {}) {
        testsupport::WriteFile(Native("global.xml"), GlobalXml(masks, bases));
    }

    // Writes global.xml, creates the store with logging on and loads the masks.
    void StartStore(const std::vector<Installed>& bases = {}) {
        WriteGlobal(bases);
        theApp.GetSettings()->SetInt(LogEnabled, 1);
        ASSERT_TRUE(analyzer.LoadVersionMasks());
    }

    // Writes a list file into the program folder and returns its full path.
    std::string WriteList(const std::string& bytes, const std::string& name = ".dbinfo.xml") {
        testsupport::WriteFile(Native(name), bytes);
        return folder.Win(name);
    }

    static std::string Today() { return "20240315"; }

    std::string BackupFolder() const { return folder.Win("Backup\\" + Today() + "\\"); }

    // An unpacked base file below the download folder of the day; its full path.
    std::string Unpacked(const std::string& relative, const std::string& bytes = "new base") {
        const std::string path = "Data\\Download\\" + Today() + "\\" + relative;
        testsupport::WriteFile(Native(platform::ToNativePath(path)), bytes);
        return folder.Win(path);
    }

    // The run's log in UTF-8 with "\n" line breaks.
    std::string Log() const { return testsupport::ReadRunLog(folder.Native()); }
};

} // namespace enginetest
