// A settings file edited by hand: the store loads whatever it holds, and a save followed by a
// new load gives every setting back as the first load read it. A file that does not parse is
// never written.
#include "FuzzProgram.h"

#include "foundation/LumbrakeApp.h"
#include "foundation/SettingsAccess.h"
#include "foundation/XmlParser.h"

#include <map>
#include <optional>

namespace {

struct Settings {
    std::optional<std::string> paths[5];
    int ints[5] = {};
    std::optional<std::string> proxy[3];
    std::map<std::string, std::string> lists;
};

Settings Read(SettingsAccess& store) {
    Settings s;
    for (int kind = 0; kind < 5; ++kind) {
        s.paths[kind] = store.GetPath(kind);
        s.ints[kind] = store.GetInt(kind, 3);
    }
    for (int kind = 0; kind < 3; ++kind)
        s.proxy[kind] = store.GetProxyString(kind);
    s.lists = store.GetListUrls();
    return s;
}

// Folders near the path limit, or with a colon (which the colon rule takes for a drive), are
// stored in another form; that is the path helpers' part (their own target), not the store's.
bool Comparable(int kind, const std::optional<std::string>& path) {
    return path && path->size() < 200 && (kind == Server || path->find(':') == std::string::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = fuzzsupport::ProgramFolder();
    static const bool global = (testsupport::WriteFile(folder.Native() / "global.xml",
                                                       "<Kestromer><sec name=\"Software\"/></Kestromer>"),
                                true);
    (void)global;
    SettingsAccess::ReleaseInstance(); // the store of the last input, saved into its file
    const std::string bytes(fuzzsupport::Bytes(data, size));
    const auto file = folder.Native() / "kestrom.xml";
    testsupport::WriteFile(file, bytes);
    XmlParser probe;
    const bool parses = probe.Load(folder.Win("kestrom.xml"));

    const Settings first = Read(*theApp.GetSettings());
    const bool saved = theApp.GetSettings()->Save();
    fuzzsupport::Check(saved == parses, "a save writes exactly a file that parsed");
    if (!parses) {
        SettingsAccess::ReleaseInstance();
        fuzzsupport::Check(testsupport::ReadFile(file) == bytes, "a file that does not parse stays as it was");
        return 0;
    }
    SettingsAccess::ReleaseInstance();
    const Settings again = Read(*theApp.GetSettings());
    for (int kind = 0; kind < 5; ++kind) {
        if (Comparable(kind, first.paths[kind]))
            fuzzsupport::Check(again.paths[kind] == first.paths[kind], "a folder reads back");
        fuzzsupport::Check(again.ints[kind] == first.ints[kind], "a number reads back");
    }
    for (int kind = 0; kind < 3; ++kind)
        fuzzsupport::Check(again.proxy[kind] == first.proxy[kind], "a proxy setting reads back");
    if (Comparable(Server, first.paths[Server]))
        fuzzsupport::Check(again.lists == first.lists, "the list sources read back");
    return 0;
}
