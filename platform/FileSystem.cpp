#include "platform/FileSystem.h"

#include "platform/File.h"
#include "platform/FileDescriptor.h"
#include "platform/FolderOwner.h"
#include "platform/LinkRule.h"
#include "platform/Paths.h"
#include "platform/SameInode.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <vector>

namespace platform {
namespace {

std::string Native(std::string_view path) {
    std::string n = ToNativePath(path);
    // "/a/b/" and "/a/b" are the same folder; keep "/" itself.
    while (n.size() > 1 && n.back() == '/')
        n.pop_back();
    return n;
}

bool StatOf(std::string_view path, struct stat& st) {
    const std::string n = Native(path);
    return !n.empty() && ::stat(n.c_str(), &st) == 0;
}

} // namespace

CreateFolderResult CreateFolder(std::string_view path, NewFolderAccess access) {
    const std::string n = Native(path);
    if (n.empty())
        return CreateFolderResult::Failed;
    if (::mkdir(n.c_str(), access == NewFolderAccess::kUserWritesAlone ? 0755 : 0777) == 0)
        return CreateFolderResult::Created;
    // As on Windows, a file of that name also counts as "already exists".
    return errno == EEXIST ? CreateFolderResult::AlreadyExists : CreateFolderResult::Failed;
}

bool MoveFileReplace(std::string_view from, std::string_view to, bool allowCopy) {
    const std::string src = Native(from);
    const std::string dst = Native(to);
    if (src.empty() || dst.empty()) {
        errno = ENOENT;
        return false;
    }
    struct stat st {};
    if (::stat(dst.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR; // never replace a folder by a file
        return false;
    }
    if (::rename(src.c_str(), dst.c_str()) == 0)
        return true;
    if (errno != EXDEV || !allowCopy)
        return false;
    if (!CopyFileAtomically(from, to))
        return false;
    return ::unlink(src.c_str()) == 0;
}

bool LinkFile(std::string_view existing, std::string_view link) {
    const std::string from = Native(existing);
    const std::string to = Native(link);
    return !from.empty() && !to.empty() && ::link(from.c_str(), to.c_str()) == 0;
}

bool SameFile(std::string_view a, std::string_view b) {
    struct stat first {};
    struct stat second {};
    return StatOf(a, first) && StatOf(b, second) && SameInode(first, second);
}

bool CanRemoveFrom(std::string_view folder) {
    const std::string n = Native(folder);
    return !n.empty() && ::access(n.c_str(), W_OK | X_OK) == 0;
}

std::optional<std::size_t> CountFolderEntries(std::string_view folder) {
    const std::string n = Native(folder);
    DIR* dir = n.empty() ? nullptr : ::opendir(n.c_str());
    if (dir == nullptr)
        return std::nullopt;
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            ++count;
    ::closedir(dir);
    return count;
}

bool DeleteFile(std::string_view path) {
    const std::string n = Native(path);
    struct stat st {};
    if (n.empty() || ::lstat(n.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    return ::unlink(n.c_str()) == 0;
}

bool DeleteFileStillOpen(std::string_view path, int descriptor) {
    const std::string n = Native(path);
    struct stat named {};
    struct stat opened {};
    return !n.empty() && ::fstat(descriptor, &opened) == 0 && ::lstat(n.c_str(), &named) == 0 &&
           SameInode(named, opened) && !S_ISDIR(named.st_mode) && ::unlink(n.c_str()) == 0;
}

bool RemoveFolder(std::string_view path) {
    const std::string n = Native(path);
    return !n.empty() && ::rmdir(n.c_str()) == 0;
}

std::optional<std::uint32_t> GetFileAttributes(std::string_view path) {
    struct stat st {};
    if (!StatOf(path, st))
        return std::nullopt;
    std::uint32_t attrs = 0;
    if (S_ISDIR(st.st_mode))
        attrs |= kAttrDirectory;
    if ((st.st_mode & S_IWUSR) == 0)
        attrs |= kAttrReadOnly;
    std::string name = PathStripPath(path);
    if (!name.empty() && name.back() == '\\')
        name.pop_back();
    if (name.size() > 1 && name[0] == '.' && name != "..")
        attrs |= kAttrHidden;
    return attrs == 0 ? kAttrNormal : attrs;
}

bool SetFileAttributes(std::string_view path, std::uint32_t attributes) {
    const std::string n = Native(path);
    struct stat st {};
    if (n.empty() || ::lstat(n.c_str(), &st) != 0 || S_ISLNK(st.st_mode))
        return false;
    mode_t mode = st.st_mode & 07777;
    if (attributes & kAttrReadOnly)
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        mode |= S_IWUSR;
    // A link put in the file's place after the look is not followed either: the name is opened
    // as a path only, which needs no right to read the file (the owner's own file of mode 0200 or
    // 0000 is changed too) and opens a link itself, never what it names. Such a descriptor cannot
    // be given to fchmod; its entry in /proc names exactly the file it holds.
    const FileDescriptor fd(::open(n.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Get() < 0)
        return false;
    struct stat opened {};
    return ::fstat(fd.Get(), &opened) == 0 && !S_ISLNK(opened.st_mode) && SameInode(opened, st) &&
           ::chmod(("/proc/self/fd/" + std::to_string(fd.Get())).c_str(), mode) == 0;
}

bool PathFileExists(std::string_view path) {
    const std::string n = Native(path);
    struct stat st {};
    return !n.empty() && ::lstat(n.c_str(), &st) == 0;
}

bool PathIsDirectory(std::string_view path) {
    struct stat st {};
    return StatOf(path, st) && S_ISDIR(st.st_mode);
}

std::optional<std::uint64_t> GetFileSize(std::string_view path) {
    struct stat st {};
    if (!StatOf(path, st) || !S_ISREG(st.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

std::optional<VolumeSpace> GetVolumeSpace(std::string_view path) {
    const std::string n = Native(path);
    struct statvfs vfs {};
    if (n.empty() || ::statvfs(n.c_str(), &vfs) != 0)
        return std::nullopt;
    return VolumeSpace{static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize,
                       static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize};
}

bool AppendToFile(std::string_view path, std::string_view bytes) {
    const std::string n = Native(path);
    if (n.empty())
        return false;
    // Lines go into the file of that name itself, never through a link, not even one that the
    // link rule would follow; one that fails the rule is refused as such.
    const std::optional<std::string> followed = FollowLinksByRule(n);
    if (!followed)
        return false;
    if (*followed != n) {
        errno = ELOOP;
        return false;
    }
    constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    // The existing file, else a new one; a name that appears between the two is looked at again.
    FileDescriptor fd(::open(n.c_str(), kFlags));
    if (fd.Get() < 0 && errno == ENOENT) {
        fd.Reset(::open(n.c_str(), kFlags | O_CREAT | O_EXCL, 0666));
        if (fd.Get() < 0 && errno == EEXIST)
            fd.Reset(::open(n.c_str(), kFlags));
    }
    struct stat st {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
        return false;
    // Another account could read and change what the user logs there.
    if (st.st_uid != ::geteuid()) {
        errno = kErrorFileOfAnotherAccount;
        return false;
    }
    bool ok = true;
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t put = ::write(fd.Get(), bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(put);
    }
    return fd.Close() && ok;
}

namespace {

constexpr mode_t kOwnFolderMode = 0755;

// The names of a path's levels, the first at the back, so that a link's target goes in front of
// the rest of the path.
void PushLevels(std::string_view path, std::vector<std::string>& levels) {
    std::vector<std::string> names;
    for (size_t at = 0; at <= path.size();) {
        const size_t end = std::min(path.find('/', at), path.size());
        if (end > at)
            names.emplace_back(path.substr(at, end - at));
        at = end + 1;
    }
    levels.insert(levels.end(), names.rbegin(), names.rend());
}

// A folder that the walk has passed, held open so that the next level is found in it.
struct Level {
    Level(int descriptor, std::string name) : fd(descriptor), path(std::move(name)) {}
    FileDescriptor fd;
    std::string path;
};

std::string Below(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

OwnFolderFault FaultOf(FolderOwnerFault fault) {
    switch (fault) {
    case FolderOwnerFault::kNone:
        return OwnFolderFault::kNone;
    case FolderOwnerFault::kNotAFolder:
        return OwnFolderFault::kNotAFolder;
    case FolderOwnerFault::kOtherAccount:
        return OwnFolderFault::kOtherAccount;
    case FolderOwnerFault::kWritableByOthers:
        return OwnFolderFault::kWritableByOthers;
    }
    return OwnFolderFault::kNotAFolder;
}

OwnFolderCheck Fault(OwnFolderFault fault, std::string folder, bool above, int error = 0) {
    return {fault, std::move(folder), above, error};
}

} // namespace

OwnFolderCheck CreateOwnFolderPath(std::string_view path) {
    std::string native = Native(path);
    if (native.empty())
        return Fault(OwnFolderFault::kCannotCreate, native, false, ENOENT);
    if (native.front() != '/') {
        const std::string current = GetCurrentDirectory();
        if (current.empty())
            return Fault(OwnFolderFault::kCannotCreate, native, false, errno);
        native = ToNativePath(current) + "/" + native;
    }
    std::vector<std::string> levels;
    PushLevels(native, levels);

    std::deque<Level> walked;
    walked.emplace_back(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC), "/");
    struct stat st {};
    if (walked.back().fd.Get() < 0 || ::fstat(walked.back().fd.Get(), &st) != 0)
        return Fault(OwnFolderFault::kCannotCreate, "/", !levels.empty(), errno);
    if (const FolderOwnerFault fault = CheckFolderOwner(st, FolderRule::kOnThePath);
        fault != FolderOwnerFault::kNone)
        return Fault(FaultOf(fault), "/", !levels.empty());

    int links = 0;
    while (!levels.empty()) {
        const std::string name = std::move(levels.back());
        levels.pop_back();
        if (name == ".")
            continue;
        if (name == "..") {
            if (walked.size() > 1)
                walked.pop_back();
            continue;
        }
        const int parent = walked.back().fd.Get();
        const std::string at = Below(walked.back().path, name);
        const bool above = !levels.empty();
        if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Made by whoever may write here, which is the user or root alone, so one made in
            // between is looked at like any other.
            if (errno != ENOENT ||
                (::mkdirat(parent, name.c_str(), kOwnFolderMode) != 0 && errno != EEXIST) ||
                ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return Fault(OwnFolderFault::kCannotCreate, at, above, errno);
        }
        if (S_ISLNK(st.st_mode)) {
            if (!above)
                return Fault(OwnFolderFault::kNotAFolder, at, false);
            if (st.st_uid != ::geteuid() && st.st_uid != 0)
                return Fault(OwnFolderFault::kLinkOfOtherAccount, at, true);
            char target[PATH_MAX];
            const ssize_t length = ::readlinkat(parent, name.c_str(), target, sizeof target);
            if (++links > kMostLinksFollowed || length <= 0 || static_cast<size_t>(length) >= sizeof target)
                return Fault(OwnFolderFault::kCannotCreate, at, true, length < 0 ? errno : ELOOP);
            while (target[0] == '/' && walked.size() > 1)
                walked.pop_back();
            PushLevels(std::string_view(target, static_cast<size_t>(length)), levels);
            continue;
        }
        const int fd = ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            // A file in a level's place: the last one is not a folder, one above cannot be made.
            const int error = errno;
            if (!above && (error == ENOTDIR || error == ELOOP))
                return Fault(OwnFolderFault::kNotAFolder, at, false);
            return Fault(OwnFolderFault::kCannotCreate, at, above, error == ELOOP ? ENOTDIR : error);
        }
        walked.emplace_back(fd, at);
        if (::fstat(fd, &st) != 0)
            return Fault(OwnFolderFault::kCannotCreate, at, above, errno);
        if (const FolderOwnerFault fault = CheckFolderOwner(st, FolderRule::kOnThePath);
            fault != FolderOwnerFault::kNone)
            return Fault(FaultOf(fault), at, above);
    }
    if (::fstat(walked.back().fd.Get(), &st) != 0)
        return Fault(OwnFolderFault::kCannotCreate, walked.back().path, false, errno);
    if (const FolderOwnerFault fault = CheckFolderOwner(st, FolderRule::kFilled);
        fault != FolderOwnerFault::kNone)
        return Fault(FaultOf(fault), walked.back().path, false);
    return {};
}

std::string GetCurrentDirectory() {
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf) == nullptr)
        return {};
    return FromNativePath(buf);
}

bool SetCurrentDirectory(std::string_view path) {
    const std::string n = Native(path);
    return !n.empty() && ::chdir(n.c_str()) == 0;
}

} // namespace platform
