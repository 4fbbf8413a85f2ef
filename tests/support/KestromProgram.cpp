/*
 * Runs copies of the built program as child processes from a test's temporary folder and reads
 * back what they leave there. The constructor copies the program file in once. Start builds each
 * command line on that copy, adds the mutex folder and a display platform to the environment, and
 * passes it all to ChildProcess with one output file in the mutex folder that every run shares.
 * Run wraps Start with a time limit, and the free helpers read a setting, look for log phrases and
 * snapshot a folder.
 */
#include "support/KestromProgram.h"

#include "support/TempFolder.h"

#include <regex>

namespace testsupport {

KestromProgram::KestromProgram(std::filesystem::path folder, std::filesystem::path mutexFolder)
    : folder_(std::move(folder)), mutexFolder_(std::move(mutexFolder)) {
    // overwrite_existing lets a second object on the same folder replace the copy instead of
    // failing.
    std::filesystem::copy_file(KESTROM_PROGRAM, folder_ / "kestrom",
                               std::filesystem::copy_options::overwrite_existing);
    output_ = mutexFolder_ / "output.txt";
}

std::unique_ptr<ChildProcess> KestromProgram::Start(const std::vector<std::string>& args,
                                                    ChildEnvironment environment,
                                                    const std::optional<ChildAccount>& account) const {
    std::vector<std::string> command{(folder_ / "kestrom").string()};
    command.insert(command.end(), args.begin(), args.end());
    // Always set, ahead of any entries the test passed.
    environment.set.insert(environment.set.begin(), {"KESTROM_MUTEX_DIR", mutexFolder_.string()});
    // A test that sets or unsets QT_QPA_PLATFORM itself keeps its choice; offscreen is added only
    // otherwise.
    bool platformChosen = false;
    for (const auto& [name, value] : environment.set)
        platformChosen = platformChosen || name == "QT_QPA_PLATFORM";
    for (const std::string& name : environment.unset)
        platformChosen = platformChosen || name == "QT_QPA_PLATFORM";
    if (!platformChosen)
        environment.set.emplace_back("QT_QPA_PLATFORM", "offscreen");
    // The program's working folder is not its program folder, as from a scheduler.
    return std::make_unique<ChildProcess>(command, output_, environment, mutexFolder_, account);
}

std::optional<int> KestromProgram::Run(const std::vector<std::string>& args, std::chrono::seconds limit,
                                       ChildEnvironment environment,
                                       const std::optional<ChildAccount>& account) const {
    auto child = Start(args, std::move(environment), account);
    std::optional<int> code = child->Wait(limit);
    if (!code)
        child->Stop();
    return code;
}

std::string KestromProgram::Output() const {
    return std::filesystem::exists(output_) ? ReadFile(output_) : std::string();
}

std::optional<int> ConfigInt(const std::filesystem::path& programFolder, const std::string& key) {
    const auto file = programFolder / "kestrom.xml";
    if (!std::filesystem::exists(file))
        return std::nullopt;
    // Needs name before val, both double-quoted: with key Port, <key name="Port" val="-5" gives
    // -5. The key enters the pattern as it stands, and a value beyond int range makes stoi throw.
    const std::regex pattern("<key name=\"" + key + "\" val=\"(-?[0-9]+)\"");
    std::smatch match;
    const std::string text = ReadFile(file);
    if (!std::regex_search(text, match, pattern))
        return std::nullopt;
    return std::stoi(match[1].str());
}

bool LogsNoList(const std::string& log) {
    return log.find("    подключение не установлено: ") != std::string::npos ||
           log.find("    список баз не получен: ") != std::string::npos;
}

std::map<std::string, std::string> FolderSnapshot(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    // Folders get the marker "<folder>", so even an added empty folder changes the snapshot.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        files[std::filesystem::relative(entry.path(), folder).string()] =
            entry.is_regular_file() ? ReadFile(entry.path()) : std::string("<folder>");
    return files;
}

} // namespace testsupport
