/*
 * Maps the Windows-style file and folder calls onto POSIX. Each function turns its path into
 * native form with Native, treats an empty result as failure, and then makes one or a few system
 * calls whose outcome it returns as a bool, an optional or an enum. Where a name is looked at and
 * then acted on, the code checks with SameInode that the object opened is the one the look saw, so
 * a link swapped in between is not acted through. Moves across volumes fall back to
 * CopyFileAtomically, and appends go through a HeldFolder. The functions share no state.
 */
#include "platform/FileSystem.h"

#include "platform/File.h"
#include "platform/FileDescriptor.h"
#include "platform/FolderWalk.h"
#include "platform/LinkRule.h"
#include "platform/Paths.h"
#include "platform/SameInode.h"
#include "platform/SystemError.h"
#include "platform/WriteAll.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {
namespace {

// stat follows links, so SameFile, PathIsDirectory, GetFileSize and GetFileAttributes all describe
// what a link names.
bool StatOf(std::string_view path, struct stat& st) {
    const std::string n = Native(path);
    return !n.empty() && ::stat(n.c_str(), &st) == 0;
}

} // namespace

CreateFolderResult CreateFolder(std::string_view path, NewFolderAccess access) {
    const std::string n = Native(path);
    if (n.empty())
        return CreateFolderResult::Failed;
    // The kernel takes the umask away from the mode: with umask 002, kUserWritesAlone gives 0755
    // and kAsTheUmaskAllows gives 0775.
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
    // stat follows a link, so a link naming a folder is refused too; a missing destination passes
    // on to the rename.
    if (::stat(dst.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR; // never replace a folder by a file
        return false;
    }
    if (::rename(src.c_str(), dst.c_str()) == 0)
        return true;
    // Any failure other than EXDEV (a different file system) returns with rename's own errno.
    if (errno != EXDEV || !allowCopy)
        return false;
    // The Windows-form paths are passed on, as CopyFileAtomically converts them itself. If the
    // unlink then fails, the copy stays in place, the source is kept and the result is false.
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
    // readdir gives null both at the end and on an error, so an error part-way returns the count
    // reached so far.
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            ++count;
    ::closedir(dir);
    return count;
}

bool DeleteFile(std::string_view path) {
    const std::string n = Native(path);
    struct stat st {};
    // lstat looks at the name itself, so a link is removed rather than what it names, even a link
    // to a folder.
    if (n.empty() || ::lstat(n.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    return ::unlink(n.c_str()) == 0;
}

bool DeleteFileStillOpen(std::string_view path, int descriptor) {
    const std::string n = Native(path);
    struct stat named {};
    struct stat opened {};
    // The descriptor's inode is read first, then the name's; a link at the name has its own inode
    // and so never matches an opened regular file.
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
    // A trailing backslash is dropped so that ".cache\" is judged as ".cache" and gets
    // kAttrHidden; "." (size 1) and ".." are never hidden.
    std::string name = PathStripPath(path);
    if (!name.empty() && name.back() == '\\')
        name.pop_back();
    if (name.size() > 1 && name[0] == '.' && name != "..")
        attrs |= kAttrHidden;
    // kAttrNormal stands only when no other bit was set, as on Windows.
    return attrs == 0 ? kAttrNormal : attrs;
}

bool SetFileAttributes(std::string_view path, std::uint32_t attributes) {
    const std::string n = Native(path);
    struct stat st {};
    if (n.empty() || ::lstat(n.c_str(), &st) != 0 || S_ISLNK(st.st_mode))
        return false;
    // Read-only clears the write bits of all three classes, but clearing it restores only the
    // owner's: 0664 becomes 0444, then 0644.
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
    // A mismatch means something other than what lstat saw now stands at the name; the function
    // then fails without changing any mode.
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
    // Both figures are block counts times f_frsize: 1000 available blocks of 4096 bytes give
    // 4,096,000 bytes.
    return VolumeSpace{static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize,
                       static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize};
}

bool AppendToFile(const HeldFolder& folder, std::string_view name, std::string_view bytes) {
    FileDescriptor fd = folder.OpenForAppend(name);
    if (fd.Get() < 0) {
        // A link there is never written through; one that fails the link rule (itself or one
        // that it names in turn) is named as such. Only its reason is looked for: nothing is
        // opened through it.
        if (errno == ELOOP) {
            // FollowLinksByRule is called only for its errno; the path it would give is discarded.
            const bool refused =
                !FollowLinksByRule(folder.NativePathOf(name)) && errno == kErrorLinkOfAnotherAccount;
            errno = refused ? kErrorLinkOfAnotherAccount : ELOOP;
        }
        return false;
    }
    const bool ok = WriteAll(fd.Get(), bytes);
    // Close is evaluated first, so the descriptor is closed even after a failed write, and a close
    // error fails the append even when every byte was written.
    return fd.Close() && ok;
}

std::string GetCurrentDirectory() {
    char buf[PATH_MAX];
    // getcwd fails, giving an empty string, for a path longer than PATH_MAX or a current folder
    // that has been removed.
    if (::getcwd(buf, sizeof buf) == nullptr)
        return {};
    return FromNativePath(buf);
}

bool SetCurrentDirectory(std::string_view path) {
    const std::string n = Native(path);
    return !n.empty() && ::chdir(n.c_str()) == 0;
}

} // namespace platform
