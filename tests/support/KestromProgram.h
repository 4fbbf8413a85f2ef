#pragma once
// The built program kestrom, run as a child process in a temporary program folder: the program
// file is copied into the folder (its folder is the program folder, so kestrom.xml, global.xml,
// the data, download, backup and log folders all lie there). Every run is offscreen unless the
// test says otherwise, and finds its named mutexes and local sockets in a folder that the
// copies of one test share and no other test sees.
#include "support/ChildProcess.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class KestromProgram {
public:
    // Copies the program into `folder`; `mutexFolder` holds the mutexes and sockets (its path
    // must be short: a socket path holds at most 107 bytes).
    KestromProgram(std::filesystem::path folder, std::filesystem::path mutexFolder);

    // With an account, the run is that account's (ChildProcess).
    std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& args,
                                        ChildEnvironment environment = {},
                                        const std::optional<ChildAccount>& account = {}) const;
    // Runs to the end: the exit code, or empty when it still ran after the limit (it is then
    // killed).
    std::optional<int> Run(const std::vector<std::string>& args,
                           std::chrono::seconds limit = std::chrono::seconds(90),
                           ChildEnvironment environment = {},
                           const std::optional<ChildAccount>& account = {}) const;

    const std::filesystem::path& Folder() const { return folder_; }
    // What the runs wrote to their standard output and error.
    std::string Output() const;

private:
    std::filesystem::path folder_;
    std::filesystem::path mutexFolder_;
    std::filesystem::path output_;
};

// The integer value of a key of kestrom.xml's "Config" section, or empty when the file or the key
// is missing.
std::optional<int> ConfigInt(const std::filesystem::path& programFolder, const std::string& key);

} // namespace testsupport

namespace testsupport {

// True when a run's log (UTF-8) says that the customer's list could not be had: no connection
// to the server, or no list from it (which of the two depends on where the request failed).
bool LogsNoList(const std::string& log);

// Every file below a folder (relative path to bytes), to tell whether a run touched anything.
std::map<std::string, std::string> FolderSnapshot(const std::filesystem::path& folder);

} // namespace testsupport
