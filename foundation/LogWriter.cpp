#include "foundation/LogWriter.h"

#include "platform/Clock.h"
#include "platform/Codepage.h"
#include "platform/FileSystem.h"

#include <cerrno>
#include <cstdio>

namespace {

// The text-mode write of the log file: each line feed reaches the disk as CR LF.
std::string WithCrLf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

} // namespace

LogWriter& LogWriter::Instance() {
    return theLogWriter;
}

bool LogWriter::HasFile() const {
    std::lock_guard guard(lock);
    return !currentPath.empty();
}

std::string LogWriter::CurrentPath() const {
    std::lock_guard guard(lock);
    return currentPath;
}

bool LogWriter::Written() const {
    std::lock_guard guard(lock);
    return written;
}

platform::OwnFolderCheck LogWriter::FolderFault() const {
    std::lock_guard guard(lock);
    return folderFault;
}

std::string LogWriter::FormatLogFileName(unsigned n) const {
    char number[32];
    std::snprintf(number, sizeof number, "(%u).log", n);
    return dayBaseName + number;
}

std::optional<std::string> LogWriter::OpenLogFile(unsigned maxLogFiles, const std::string& logFolder) {
    std::lock_guard guard(lock);
    // Both threads may find no file at their first row; only one of them may rotate.
    if (!currentPath.empty())
        return std::nullopt;

    const std::tm now = platform::LocalTime();
    char day[32];
    std::strftime(day, sizeof day, "Kestrom%Y%m%d", &now);
    dayBaseName = day;

    // The folder is there, and held, before the path is published: another thread that finds
    // the path set appends at once. Nothing swapped in on the way later can redirect a line.
    platform::FolderWalk walk = platform::WalkSharedFolder(
        logFolder, platform::NewFolderAccess::kAsTheUmaskAllows, platform::LinkAtTheEnd::kFollowedByTheRule);
    folderFault = walk.check;
    folder = std::move(walk.folder);
    const auto exists = [&](unsigned k) { return folder.IsHeld() && folder.Exists(FormatLogFileName(k)); };

    const unsigned n = maxLogFiles;
    unsigned chosen = 1;
    if (exists(n)) {
        folder.DeleteFile(FormatLogFileName(1));
        for (unsigned k = 2; k <= n; ++k) {
            if (!exists(k))
                break;
            folder.Rename(FormatLogFileName(k), FormatLogFileName(k - 1));
        }
        chosen = n;
    } else {
        for (unsigned k = n - 1; k >= 1; --k) {
            if (exists(k)) {
                chosen = k + 1;
                break;
            }
        }
    }
    fileName = FormatLogFileName(chosen);
    currentPath = logFolder + fileName;
    return currentPath;
}

bool LogWriter::Append(std::string_view utf8Text) {
    const std::string bytes = WithCrLf(platform::Utf8ToCp1251(utf8Text));
    std::lock_guard guard(lock);
    if (currentPath.empty())
        return false;
    if (!folder.IsHeld())
        return false;
    const bool appended = platform::AppendToFile(folder, fileName, bytes);
    written = written || appended;
    return appended;
}

void LogWriter::ResetForTest() {
    std::lock_guard guard(lock);
    currentPath.clear();
    dayBaseName.clear();
    folder = platform::HeldFolder();
    fileName.clear();
    written = false;
    folderFault = {};
}
