/*
 * Test helpers that set up a program folder and read back what the engine left in it. They write
 * the settings file as XML keys, join and normalise the run's log files, build download jobs from
 * the settings store's list sources and poll the downloader until it reports idle.
 * WriteSettingsFile has to run before the settings store first loads, because MakeJob reads the
 * list sources from that store.
 */
#include "support/EngineTest.h"

#include "engine/BasesDownloader.h"
#include "foundation/LumbrakeApp.h"
#include "foundation/SettingsAccess.h"
#include "platform/Codepage.h"
#include "support/TempFolder.h"

#include <algorithm>
#include <random>
#include <regex>

namespace testsupport {

// Apostrophes are not escaped, which is enough because WriteSettingsFile puts every attribute in
// double quotes. For example, a&"b" becomes a&amp;&quot;b&quot;.
std::string XmlEscape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

void WriteSettingsFile(const std::filesystem::path& programFolder,
                       const std::vector<std::pair<std::string, std::string>>& config) {
    // Every key goes into one flat section, and names and values are escaped, so a value with
    // quotes or angle brackets still gives well-formed XML.
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Kestromer>\n  <sec name=\"Config\">\n";
    for (const auto& [name, value] : config)
        xml += "    <key name=\"" + XmlEscape(name) + "\" val=\"" + XmlEscape(value) + "\"/>\n";
    xml += "  </sec>\n</Kestromer>\n";
    WriteFile(programFolder / "kestrom.xml", xml);
}

std::string ReadRunLog(const std::filesystem::path& programFolder) {
    std::vector<std::filesystem::path> logs;
    for (const auto& entry : std::filesystem::directory_iterator(programFolder)) {
        const std::string name = entry.path().filename().string();
        // An rfind at position 0 is a prefix test, so only names that start with "Kestrom" are
        // taken.
        if (name.rfind("Kestrom", 0) == 0 && entry.path().extension() == ".log")
            logs.push_back(entry.path());
    }
    // All files share the folder, so sorting the full paths puts them in name order.
    std::sort(logs.begin(), logs.end());
    std::string text;
    for (const auto& log : logs)
        text += platform::Cp1251ToUtf8(ReadFile(log));
    std::string out;
    // Only a CR right before an LF is dropped and a lone CR stays, so "a\r\nb\rc" becomes
    // "a\nb\rc".
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    return out;
}

bool IsParserReason(const std::string& reason) {
    static const std::regex kNamesALine(" line [0-9]+");
    return !reason.empty() && reason.find_first_of("\r\n") == std::string::npos &&
           std::regex_search(reason, kNamesALine);
}

std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string data(size, '\0');
    // Each 32-bit draw is narrowed to char, which keeps its low byte; one draw per byte ties the
    // output to size and seed alone.
    for (auto& c : data)
        c = static_cast<char>(random());
    return data;
}

DownloadTask MakeJob(const std::string& folder, bool fullMode, std::vector<DownloadItem> items) {
    DownloadTask task;
    // Only the URL keys of the list-source pairs are taken, in the store's iteration order.
    for (const auto& source : theApp.GetSettings()->GetListUrls())
        task.urls.push_back(source.first);
    task.folder = folder;
    task.fullMode = fullMode;
    task.items = std::move(items);
    return task;
}

bool WaitUntilIdle(BasesDownloader& downloader, std::chrono::milliseconds limit) {
    // WaitFor calls GetResults(nullptr) every 5 ms, and the wait ends as soon as it returns true.
    return WaitFor([&] { return downloader.GetResults(nullptr); }, limit);
}

} // namespace testsupport
