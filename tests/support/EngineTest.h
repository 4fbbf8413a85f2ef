#pragma once
// Helpers for the tests of the update engine: the settings file of a program folder, the run's
// log, and waiting for the downloader's worker.
#include "engine/DownloadTask.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

class BasesDownloader;

namespace testsupport {

// Text for an XML attribute value: markup characters and quotes escaped.
std::string XmlEscape(const std::string& text);

// Writes kestrom.xml into the program folder with these keys in its "Config" section, in order.
// Write it before the settings store is first used: the list sources are fixed by its load.
void WriteSettingsFile(const std::filesystem::path& programFolder,
                       const std::vector<std::pair<std::string, std::string>>& config);

// The text of every log file of the program folder ("Kestrom*.log"), in name order, converted to
// UTF-8 with CR LF read as LF; empty when nothing was logged.
std::string ReadRunLog(const std::filesystem::path& programFolder);

// Whether `reason` reads as the program passes on the XML parser's reason for a file it cannot
// read: one line, not empty, naming the line of the fault. The wording is libxml2's and changes
// with its version, so tests ask no more of it than that.
bool IsParserReason(const std::string& reason);

// Pseudo-random bytes, the same for the same size and seed.
std::string RandomBytes(std::size_t size, unsigned seed = 1);

// A job as the main dialog builds one: the settings store's list-source URLs in map order.
DownloadTask MakeJob(const std::string& folder, bool fullMode, std::vector<DownloadItem> items);

// Polls the downloader's idle test as the main dialog does; false when it is still busy after
// the limit.
bool WaitUntilIdle(BasesDownloader& downloader, std::chrono::milliseconds limit = std::chrono::seconds(60));

// Polls until the condition holds; false when it still does not after the limit.
template <class Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(30));

} // namespace testsupport

#include <thread>

template <class Condition> bool testsupport::WaitFor(Condition condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
