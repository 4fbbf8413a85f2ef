// The server's list file, read by the analyser and compared with the installed bases: whatever
// the bytes, LoadList returns, and every record it keeps is complete and came from this list.
#include "FuzzProgram.h"

#include "engine/DBAnalyzer.h"
#include "foundation/LumbrakeApp.h"
#include "foundation/SettingsAccess.h"

namespace {

// Masks 0.0, except 5.2 for the first type; two installed bases, so the comparison has work.
constexpr const char* kGlobal = R"(<?xml version="1.0" encoding="utf-8"?>
<Kestromer><sec name="Software"><sec name="Quillory"><sec name="TAVRIN40">
 <sec name="BaseVersion"><key name="xkr" val="5.2"/><key name="xks" val="0.0"/>
  <key name="xki" val="0.0"/><key name="xknx" val="0.0"/><key name="xkt" val="0.0"/></sec>
 <sec name="Bases"><sec name="CODE"><key name="Path" val=".\Data\Bases\a.xkr"/>
  <key name="UpdateDate" val="01.01.2024"/></sec></sec>
 <sec name="Prices"><sec name="P1"><key name="Path" val=".\Data\Prices\p.xks"/></sec></sec>
</sec></sec></sec></Kestromer>
)";

DBAnalyzer& Analyzer() {
    static DBAnalyzer* analyzer = [] {
        const auto& folder = fuzzsupport::ProgramFolder();
        testsupport::WriteFile(folder.Native() / "global.xml", kGlobal);
        auto* made = new DBAnalyzer;
        fuzzsupport::Check(made->LoadVersionMasks(), "the masks load");
        return made;
    }();
    return *analyzer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DBAnalyzer& analyzer = Analyzer();
    const auto& folder = fuzzsupport::ProgramFolder();
    testsupport::WriteFile(folder.Native() / ".dbinfo.xml", std::string(fuzzsupport::Bytes(data, size)));

    const bool read = analyzer.LoadList(folder.Win(".dbinfo.xml"), true);
    for (unsigned i = 0; i < analyzer.GetCount(); ++i) {
        const DBInfo& info = *analyzer.GetAt(i);
        fuzzsupport::Check(!info.code.empty() && !info.name.empty() && !info.path.empty(), "complete");
        fuzzsupport::Check(info.type >= 0 && info.type <= 4 && info.serverDate != 0, "typed and dated");
        fuzzsupport::Check(info.listFile == ".dbinfo.xml", "the list file relative to the program");
        // Records of a list refused half-way stay, uncompared.
        fuzzsupport::Check(info.state == bsNew || (read && (info.state == bsUpdate || info.state == bsActual)),
                           "compared only when read to the end, never downloaded");
    }
    return 0;
}
