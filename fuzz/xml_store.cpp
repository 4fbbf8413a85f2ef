// A settings file or global.xml written by someone else: the wrapper loads it, reads and writes
// a fixed set of keys, saves, and the saved file loads again with exactly what was written. A
// file that does not load is never written.
#include "FuzzProgram.h"

#include "foundation/XmlParser.h"

#include <optional>
#include <vector>

namespace {

// Values that the store writes: a plain one, one with the characters that need escaping in an
// attribute, one in Cyrillic, and one that code page 1251 cannot hold (a file declared in it
// must still store it).
const char* const kValues[] = {
    ".\\Data\\Bases\\base.xkr",
    "a\"b'c<d>e&f\tg\nh\ri  j",
    "Сметные нормы",
    "\xF0\x9F\x98\x80 \xE4\xB8\xAD",
};

struct Written {
    std::string section;
    std::string key;
    std::string value;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = fuzzsupport::ProgramFolder();
    const std::string original(fuzzsupport::Bytes(data, size));
    testsupport::WriteFile(folder.Native() / "store.xml", original);
    const std::string file = folder.Win("store.xml");

    XmlParser parser;
    if (!parser.Load(file)) {
        fuzzsupport::Check(!parser.Save(), "a file that did not load is not saved");
        fuzzsupport::Check(testsupport::ReadFile(folder.Native() / "store.xml") == original,
                           "a file that did not load stays as it was");
        return 0;
    }

    std::vector<Written> written;
    auto write = [&](const std::string& section, const std::string& key, const std::string& value) {
        fuzzsupport::Check(parser.OpenSection(section, false), "a section opens or is created");
        if (parser.WriteString(key, value))
            written.push_back({section, key, value});
    };

    // Values already in the file, read and written again under other names.
    const char* const kSections[] = {"Config", "Software\\Quillory\\TAVRIN40\\BaseVersion",
                                     "Software\\Quillory\\TAVRIN40\\Bases\\CODE", "MainWindow"};
    for (const char* section : kSections) {
        if (!parser.OpenSection(section, true))
            continue;
        std::string text;
        std::int32_t number = 0;
        const bool hasText = parser.ReadString(text, "Path") || parser.ReadString(text, "xkr");
        const bool hasNumber = parser.ReadInt(number, "LogEnabled");
        parser.DeleteSection("Old");
        if (hasText)
            write(section, "Copy", text);
        if (hasNumber)
            write(section, "Number", std::to_string(number));
    }
    int n = 0;
    for (const char* section : kSections)
        for (const char* value : kValues)
            write(section, "Key" + std::to_string(n++), value);
    fuzzsupport::Check(parser.OpenSection("Config", false) && parser.WriteInt("LogEnabled", -7),
                       "an integer is written");
    written.push_back({"Config", "LogEnabled", "-7"});

    if (!parser.Save())
        return 0; // an encoding that libxml2 cannot write: the file stays, the store says so

    XmlParser reloaded;
    fuzzsupport::Check(reloaded.Load(file), "a saved file loads again");
    for (const Written& w : written) {
        std::string text;
        fuzzsupport::Check(reloaded.OpenSection(w.section, true), "a written section is there");
        // The first key of a name is the one written, so the first one reads back.
        fuzzsupport::Check(reloaded.ReadString(text, w.key) || w.value.empty(), "a written key is there");
        fuzzsupport::Check(w.value.empty() || text == w.value, "a written key reads back as written");
    }
    std::int32_t number = 0;
    fuzzsupport::Check(reloaded.OpenSection("Config", true) && reloaded.ReadInt(number, "LogEnabled") &&
                           number == -7,
                       "an integer reads back");
    return 0;
}
