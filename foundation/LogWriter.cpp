#include "foundation/LogWriter.h"

#include "foundation/Helpers.h"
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

int LogWriter::FolderError() const {
    std::lock_guard guard(lock);
    return folderError;
}

std::string LogWriter::FormatLogFileName(const std::string& logFolder, unsigned n) const {
    char number[32];
    std::snprintf(number, sizeof number, "(%u).log", n);
    return logFolder + dayBaseName + number;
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

    const unsigned n = maxLogFiles;
    std::string chosen;
    if (platform::PathFileExists(FormatLogFileName(logFolder, n))) {
        platform::DeleteFile(FormatLogFileName(logFolder, 1));
        for (unsigned k = 2; k <= n; ++k) {
            const std::string from = FormatLogFileName(logFolder, k);
            if (!platform::PathFileExists(from))
                break;
            platform::MoveFileReplace(from, FormatLogFileName(logFolder, k - 1), true);
        }
        chosen = FormatLogFileName(logFolder, n);
    } else {
        chosen = FormatLogFileName(logFolder, 1);
        for (unsigned k = n - 1; k >= 1; --k) {
            if (platform::PathFileExists(FormatLogFileName(logFolder, k))) {
                chosen = FormatLogFileName(logFolder, k + 1);
                break;
            }
        }
    }
    // The folder is there before the path is published: another thread that finds the path set
    // appends at once.
    folderError = CreateAllFolders(logFolder) ? 0 : errno;
    currentPath = chosen;
    return currentPath;
}

bool LogWriter::Append(std::string_view utf8Text) {
    const std::string bytes = WithCrLf(platform::Utf8ToCp1251(utf8Text));
    std::lock_guard guard(lock);
    if (currentPath.empty())
        return false;
    const bool appended = platform::AppendToFile(currentPath, bytes);
    written = written || appended;
    return appended;
}

void LogWriter::ResetForTest() {
    std::lock_guard guard(lock);
    currentPath.clear();
    dayBaseName.clear();
    written = false;
    folderError = 0;
}
