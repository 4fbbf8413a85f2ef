#include "foundation/Helpers.h"

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/ModuleFile.h"
#include "platform/NamedMutex.h"
#include "platform/Paths.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>

namespace {

// The platform's path limit, which absolute paths handed to the rest of the program keep to.
constexpr size_t kMaxPath = 260;

constexpr int kLastUniqueNumber = 9999;

std::string FolderOfProgram(const std::string& programFile) {
    std::string folder = platform::PathRemoveFileSpec(programFile);
    EndWithOneBackslash(folder);
    return folder;
}

// The last component of the file's folder. A folder such as "\Tower" lies directly below the
// root here, as "C:\Tower" does on Windows, so it keeps its name; only a root, an empty folder
// or a text without a backslash ("C:x") give "Новый".
std::string NewFolderName(const std::string& sourceFolder) {
    static const std::string kNew = "Новый";
    const size_t last = sourceFolder.rfind('\\');
    if (sourceFolder.empty() || platform::PathIsRoot(sourceFolder) || last == std::string::npos)
        return kNew;
    return sourceFolder.substr(last + 1);
}

} // namespace

std::string FormatStringV(const char* format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0)
        return {};
    std::string out(static_cast<size_t>(length), '\0');
    std::vsnprintf(out.data(), out.size() + 1, format, args);
    return out;
}

std::string FormatString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = FormatStringV(format, args);
    va_end(args);
    return out;
}

std::string EscapeControlCharacters(std::string_view text, bool keepLineFeeds) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 0x20 && byte != 0x7F) || (c == '\n' && keepLineFeeds)) {
            out += c;
            continue;
        }
        switch (c) {
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += FormatString("\\x%02X", byte);
        }
    }
    return out;
}

void EndWithOneBackslash(std::string& path) {
    while (!path.empty() && path.back() == '\\')
        path.pop_back();
    path += '\\';
}

bool CreateAllFolders(const std::string& path, platform::NewFolderAccess access) {
    const size_t first = path.find('\\');
    if (first == std::string::npos)
        return false;
    bool ok = true;
    int firstError = 0;
    for (size_t i = first + 1; i < path.size(); ++i) {
        if (path[i] != '\\')
            continue;
        errno = 0; // a level that names no place fails without a system call
        if (platform::CreateFolder(path.substr(0, i), access) == platform::CreateFolderResult::Failed && ok) {
            ok = false;
            firstError = errno;
        }
    }
    // The deeper levels fail only for want of this one: its reason is the folder's own.
    if (!ok)
        errno = firstError;
    return ok;
}

void GetExeFolder(std::string& out) {
    const std::string program = platform::GetModuleFileName();
    out = program.empty() ? std::string() : FolderOfProgram(program);
}

bool MakeUniqueFolder(std::string& folder, const FolderIsFree& isFree, platform::NewFolderAccess access) {
    std::string base = folder;
    while (!base.empty() && base.back() == '\\')
        base.pop_back();
    for (int n = 2; platform::PathFileExists(folder) && !(isFree && isFree(folder)); ++n) {
        if (n == kLastUniqueNumber) {
            folder.clear();
            return false;
        }
        folder = base + FormatString("(%d)\\", n);
    }
    return CreateAllFolders(folder, access);
}

int ParseDate(const std::string& text) {
    int day = 0, month = 0, year = 0;
    if (std::sscanf(text.c_str(), "%2d.%2d.%4d", &day, &month, &year) != 3)
        return 0;
    if (day < 1 || day > 31 || month < 1 || month > 12 || year < 1 || year > 3000)
        return 0;
    return year * 10000 + month * 100 + day;
}

void FormatDate(std::string& out, unsigned int date) {
    if (date == 0) {
        out.clear();
        return;
    }
    const unsigned day = date % 100, month = date % 10000 / 100, year = date / 10000;
    out =
        FormatString("%02d.%02d.%4d", static_cast<int>(day), static_cast<int>(month), static_cast<int>(year));
}

bool IsNtFamily() {
    return true;
}

bool IsMainProgramRunning() {
    return platform::NamedMutex::OpenExisting(IsNtFamily() ? "Global\\NorvalisOneMoreInstancePreventMutex"
                                                           : "NorvalisOneMoreInstancePreventMutex");
}

namespace {

// The folder below `root` for a file of `file`'s folder, made unique and created.
bool MakeFolderFor(const std::string& file, const std::string& root, const FolderIsFree& isFree,
                   platform::NewFolderAccess access, std::string& folder) {
    if (file.empty() || root.empty() || !platform::PathFileExists(file) || platform::PathIsDirectory(file))
        return false;
    folder = root + NewFolderName(platform::PathRemoveFileSpec(file)) + "\\";
    return MakeUniqueFolder(folder, isFree, access);
}

} // namespace

bool MoveFileToFolder(std::string& file, const std::string& root, const FolderIsFree& isFree,
                      platform::NewFolderAccess access) {
    std::string destination;
    if (!MakeFolderFor(file, root, isFree, access, destination))
        return false;
    destination += platform::PathStripPath(file);
    if (!platform::MoveFileReplace(file, destination, true))
        return false;
    platform::RemoveFolder(platform::PathRemoveFileSpec(file)); // only an emptied folder goes
    file = destination;
    return true;
}

bool LinkFileToFolder(std::string& file, const std::string& root, platform::NewFolderAccess access) {
    // A move needs the right to take the name out of the folder; so does the later removal.
    std::string folder;
    if (!platform::CanRemoveFrom(platform::PathRemoveFileSpec(file)) ||
        !MakeFolderFor(file, root, {}, access, folder))
        return false;
    const std::string link = folder + platform::PathStripPath(file);
    if (!platform::LinkFile(file, link)) {
        platform::RemoveFolder(folder);
        return false;
    }
    file = link;
    return true;
}

namespace {

// Why WalkOwnFolder refused, as the end of a sentence that names the day's folder.
std::string WhyNotOwn(const platform::OwnFolderCheck& check) {
    using platform::OwnFolderFault;
    const std::string error = platform::SystemErrorText(check.error).value_or("unknown error");
    if (!check.above) {
        switch (check.fault) {
        case OwnFolderFault::kNone:
        case OwnFolderFault::kCannotCreate:
        case OwnFolderFault::kLinkOfOtherAccount:
            return "could not be created: " + error;
        case OwnFolderFault::kNotAFolder:
            return "is not the user's own: a link or a file stands in its place";
        case OwnFolderFault::kOtherAccount:
            return "is not the user's own: it belongs to another account";
        case OwnFolderFault::kWritableByOthers:
            return "is not the user's own: other accounts may write in it";
        }
    }
    // The folder comes from the settings or from a link: outside text.
    const std::string above = EscapeControlCharacters(check.folder);
    switch (check.fault) {
    case OwnFolderFault::kNone:
    case OwnFolderFault::kCannotCreate:
    case OwnFolderFault::kNotAFolder:
        break;
    case OwnFolderFault::kOtherAccount:
        return "is not the user's own: " + above +
               " on its path belongs to another account (every folder on the path must be the user's or "
               "root's)";
    case OwnFolderFault::kWritableByOthers:
        return "is not the user's own: other accounts may write in " + above +
               " on its path, which is not sticky (only a sticky folder on the path may be writable by "
               "others)";
    case OwnFolderFault::kLinkOfOtherAccount:
        return "is not the user's own: " + above +
               " on its path is a link of another account (a link on the path must be the user's or root's)";
    }
    return "could not be created: " + above + ": " + error;
}

} // namespace

bool AppendDateFolder(std::string& folder, std::string* whyNot, platform::HeldFolder* held) {
    const std::tm today = platform::LocalTime();
    char day[16];
    std::strftime(day, sizeof day, "%Y%m%d", &today);
    const std::string base = folder + day;
    folder = base + "\\";
    platform::FolderWalk walk = platform::WalkOwnFolder(folder);
    // Another account's day folder is its own business, and the next number is ours to try.
    for (int n = 2; walk.check.fault == platform::OwnFolderFault::kOtherAccount && !walk.check.above &&
                    n < kLastUniqueNumber;
         ++n) {
        folder = base + FormatString("(%d)\\", n);
        walk = platform::WalkOwnFolder(folder);
    }
    if (walk.check.fault == platform::OwnFolderFault::kNone) {
        if (held != nullptr)
            *held = std::move(walk.folder);
        return true;
    }
    if (whyNot != nullptr)
        *whyNot = WhyNotOwn(walk.check);
    return false;
}

bool ConvertPath(std::string& path, int mode) {
    // Only a drive letter at the start makes a drive; elsewhere a colon is part of a name.
    if (path.empty() || (platform::PathHasDrive(path) && GetColonKind(path) == 1))
        return false;
    const std::string program = platform::GetModuleFileName();
    if (program.empty())
        return false;
    // Resolved against the program folder directly rather than by changing the current
    // directory for the call: the worker thread may convert paths at the same time.
    const std::string base = FolderOfProgram(program);
    std::optional<std::string> converted;
    if (mode == 0) {
        // A path whose absolute form breaks the limit stays absolute: its relative form would
        // not turn back into it.
        const auto absolute = platform::GetFullPathName(path, base);
        if (absolute && absolute->size() < kMaxPath)
            converted = platform::PathRelativePathTo(program, false, path);
    } else if (mode == 1) {
        // A relative path always resolves, so that it never stays relative to the current
        // directory; an absolute one beyond the limit stays as it is.
        converted = platform::GetFullPathName(path, base);
        const bool absolute = path[0] == '\\' || platform::PathHasDrive(path);
        if (converted && converted->size() >= kMaxPath && absolute)
            converted.reset();
    }
    if (!converted)
        return false;
    path = std::move(*converted);
    return true;
}

int GetColonKind(std::string_view text) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return -1;
    return colon + 1 < text.size() && text[colon + 1] == '\\' ? 0 : 1;
}
