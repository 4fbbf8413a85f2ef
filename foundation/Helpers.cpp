#include "foundation/Helpers.h"

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/ModuleFile.h"
#include "platform/NamedMutex.h"
#include "platform/Paths.h"
#include "platform/SystemError.h"

#include <algorithm>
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

// One character of a UTF-8 text: its code point and the bytes it takes, 0 where the byte at
// hand starts no well-formed sequence (a stray continuation byte, a sequence cut short, an
// overlong form, a surrogate, a code point above U+10FFFF).
struct Utf8Character {
    char32_t codePoint = 0;
    size_t length = 0;
};

Utf8Character Utf8CharacterAt(std::string_view text, size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80)
        return {lead, 1};
    size_t length = 0;
    char32_t cp = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
        least = 0x10000;
    } else {
        return {};
    }
    if (text.size() - at < length)
        return {};
    for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80)
            return {};
        cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return {};
    return {cp, length};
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
    for (size_t at = 0; at < text.size();) {
        const Utf8Character character = Utf8CharacterAt(text, at);
        const char c = text[at];
        const auto byte = static_cast<unsigned char>(c);
        if (character.length == 0) {
            out += FormatString("\\x%02X", byte);
            ++at;
            continue;
        }
        const char32_t cp = character.codePoint;
        if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) {
            out += FormatString("\\u%04X", static_cast<unsigned>(cp));
        } else if ((cp >= 0x20 && cp != 0x7F) || (c == '\n' && keepLineFeeds)) {
            out.append(text, at, character.length);
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += FormatString("\\x%02X", byte);
        }
        at += character.length;
    }
    return out;
}

std::string BoundOutsideText(std::string_view text) {
    size_t at = 0;
    for (size_t count = 0; at < text.size(); ++count) {
        if (count == kOutsideTextLimit)
            return std::string(text.substr(0, at)) + std::string(kCutMark);
        at += std::max<size_t>(Utf8CharacterAt(text, at).length, 1);
    }
    return std::string(text);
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

std::optional<platform::HeldFolder> MakeUniqueFolderIn(const platform::HeldFolder& root, std::string& name,
                                                       const FolderIsFree& isFree,
                                                       platform::NewFolderAccess access) {
    const std::string base = name;
    const auto windowsPathOf = [&root](const std::string& candidate) {
        return platform::FromNativePath(root.NativePathOf(candidate)) + "\\";
    };
    for (int n = 2;; ++n) {
        if (!root.Exists(name)) {
            bool created = false;
            std::optional<platform::HeldFolder> made = root.MakeFolder(name, access, &created);
            if (made && created)
                return made;
            // Anything else that took the name meanwhile is passed by as taken; only a failure
            // of the making itself ends the search.
            if (!made && errno != EEXIST && errno != ENOTDIR && errno != ELOOP)
                return std::nullopt;
        } else if (isFree && isFree(windowsPathOf(name))) {
            if (std::optional<platform::HeldFolder> free = root.EnterFolder(name))
                return free;
        }
        if (n == kLastUniqueNumber) {
            name.clear();
            return std::nullopt;
        }
        name = base + FormatString("(%d)", n);
    }
}

namespace {

// A path split into its folder and its last component, trailing backslashes dropped.
std::pair<std::string, std::string> SplitPath(std::string path) {
    while (path.size() > 1 && path.back() == '\\')
        path.pop_back();
    return {platform::PathRemoveFileSpec(path), platform::PathStripPath(path)};
}

} // namespace

bool MakeUniqueFolder(std::string& folder, const FolderIsFree& isFree, platform::NewFolderAccess access) {
    auto [parent, name] = SplitPath(folder);
    if (name.empty() || parent.empty())
        return false;
    const platform::FolderWalk walk = platform::WalkSharedFolder(parent, access);
    if (walk.check.fault != platform::OwnFolderFault::kNone)
        return false;
    const bool made = MakeUniqueFolderIn(walk.folder, name, isFree, access).has_value();
    EndWithOneBackslash(parent);
    folder = name.empty() ? std::string() : parent + name + "\\";
    return made;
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

// A file reached through held folders: its folder, and that folder's parent (none for a file in
// a root folder), so that the folder can be removed by its name once it is left empty.
struct HeldFile {
    platform::HeldFolder parent;
    std::string folderName;
    platform::HeldFolder folder;
    std::string name;

    void RemoveFolderWhenEmpty() const {
        if (parent.IsHeld())
            parent.RemoveFolder(folderName);
    }
};

// The folder of an existing file that is not a folder, reached by the walk under the link rule.
std::optional<HeldFile> ReachFile(const std::string& file) {
    if (file.empty() || !platform::PathFileExists(file) || platform::PathIsDirectory(file))
        return std::nullopt;
    HeldFile held;
    held.name = platform::PathStripPath(file);
    const std::string folder = platform::PathRemoveFileSpec(file);
    if (platform::PathIsRoot(folder) || folder.empty()) {
        // A file named without a folder lies in the current directory.
        platform::FolderWalk walk = platform::WalkSharedFolder(folder.empty() ? "." : folder);
        if (walk.check.fault != platform::OwnFolderFault::kNone)
            return std::nullopt;
        held.folder = std::move(walk.folder);
        return held;
    }
    auto [parent, name] = SplitPath(folder);
    platform::FolderWalk walk = platform::WalkSharedFolder(parent);
    if (walk.check.fault != platform::OwnFolderFault::kNone)
        return std::nullopt;
    std::optional<platform::HeldFolder> entered = walk.folder.EnterFolder(name);
    if (!entered)
        return std::nullopt;
    held.parent = std::move(walk.folder);
    held.folderName = std::move(name);
    held.folder = std::move(*entered);
    return held;
}

// Where a file of `name` in the folder `sub` of the held `root` lies, in Windows form.
std::string PathIn(const platform::HeldFolder& root, const std::string& sub, const std::string& name) {
    return platform::FromNativePath(root.NativePathOf(sub)) + "\\" + name;
}

} // namespace

bool MoveFileToFolder(std::string& file, const platform::HeldFolder& root, const FolderIsFree& isFree,
                      platform::NewFolderAccess access) {
    const std::optional<HeldFile> source = ReachFile(file);
    if (!source || !root.IsHeld())
        return false;
    std::string folder = NewFolderName(platform::PathRemoveFileSpec(file));
    const std::optional<platform::HeldFolder> destination = MakeUniqueFolderIn(root, folder, isFree, access);
    if (!destination || !source->folder.MoveFileTo(source->name, *destination, source->name))
        return false;
    source->RemoveFolderWhenEmpty();
    file = PathIn(root, folder, source->name);
    return true;
}

bool LinkFileToFolder(std::string& file, const platform::HeldFolder& root, platform::NewFolderAccess access) {
    // A move needs the right to take the name out of the folder; so does the later removal.
    if (!platform::CanRemoveFrom(platform::PathRemoveFileSpec(file)))
        return false;
    const std::optional<HeldFile> source = ReachFile(file);
    if (!source || !root.IsHeld())
        return false;
    std::string folder = NewFolderName(platform::PathRemoveFileSpec(file));
    const std::optional<platform::HeldFolder> destination = MakeUniqueFolderIn(root, folder, {}, access);
    if (!destination)
        return false;
    if (!source->folder.LinkFileTo(source->name, *destination, source->name)) {
        root.RemoveFolder(folder);
        return false;
    }
    file = PathIn(root, folder, source->name);
    return true;
}

bool MoveFileToPath(const std::string& from, const std::string& to, platform::NewFolderAccess access) {
    const std::optional<HeldFile> source = ReachFile(from);
    if (!source)
        return false;
    auto [folder, name] = SplitPath(to);
    EndWithOneBackslash(folder);
    const platform::FolderWalk destination = platform::WalkSharedFolder(folder, access);
    if (destination.check.fault != platform::OwnFolderFault::kNone ||
        !source->folder.MoveFileTo(source->name, destination.folder, name))
        return false;
    source->RemoveFolderWhenEmpty();
    return true;
}

bool DeleteFileAndEmptiedFolder(const std::string& file) {
    const std::optional<HeldFile> held = ReachFile(file);
    if (!held || !held->folder.DeleteFile(held->name))
        return false;
    held->RemoveFolderWhenEmpty();
    return true;
}

std::string WhyFolderNotReached(const platform::OwnFolderCheck& check, bool pathRule) {
    using platform::OwnFolderFault;
    const std::string error = platform::SystemErrorText(check.error).value_or("unknown error");
    // The folder comes from the settings or from a link: outside text.
    const std::string at = EscapeControlCharacters(check.folder);
    if (check.fault == OwnFolderFault::kLinkOfOtherAccount && !pathRule)
        return "could not be created: " + at + (check.above ? " on its path" : "") +
               " is a link of another account in a folder that other accounts may write (there a link must "
               "be "
               "the user's or the folder owner's)";
    if (check.fault == OwnFolderFault::kNotAFolder && !pathRule)
        return "could not be created: a file stands in its place";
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
    switch (check.fault) {
    case OwnFolderFault::kNone:
    case OwnFolderFault::kCannotCreate:
    case OwnFolderFault::kNotAFolder:
        break;
    case OwnFolderFault::kOtherAccount:
        return "is not the user's own: " + at +
               " on its path belongs to another account (every folder on the path must be the user's or "
               "root's)";
    case OwnFolderFault::kWritableByOthers:
        return "is not the user's own: other accounts may write in " + at +
               " on its path, which is not sticky (only a sticky folder on the path may be writable by "
               "others)";
    case OwnFolderFault::kLinkOfOtherAccount:
        return "is not the user's own: " + at +
               " on its path is a link of another account (a link on the path must be the user's or root's)";
    }
    return "could not be created: " + at + ": " + error;
}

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
        *whyNot = WhyFolderNotReached(walk.check, true);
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
