#include "platform/NamedMutex.h"

#include "platform/FileDescriptor.h"
#include "platform/FolderOwner.h"
#include "platform/SameInode.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

std::mutex g_folderLock;
std::string g_folderOverride;

constexpr const char* kDefaultFolderName = "/.kestrom";

std::string LockFileName(std::string_view name) {
    std::string file;
    for (char c : name)
        file += (c == '\\' || c == '/') ? '_' : c;
    return file + ".lock";
}

// The home folder that the account database records for the account: the same for a run from
// a scheduler, which may set no environment at all, and for one from a desktop session.
std::string HomeOfAccount() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir)
        return found->pw_dir;
    const char* home = std::getenv("HOME");
    return home ? home : "";
}

// A trailing slash would make the open of the folder follow a link in its place.
std::string WithoutTrailingSlashes(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

bool OwnedByUserOrRoot(const struct stat& st) {
    return st.st_uid == ::geteuid() || st.st_uid == 0;
}

// In a sticky folder only an entry's owner can remove or rename it, so nobody can swap a lock
// file of ours for one of theirs; what they create themselves fails the file checks.
LockFault CheckFolder(const struct stat& st) {
    switch (CheckFolderOwner(-1, st, FolderRule::kLockFolder)) {
    case FolderOwnerFault::kNone:
        return LockFault::kNone;
    case FolderOwnerFault::kNotAFolder:
        return LockFault::kFolderNotAFolder;
    case FolderOwnerFault::kOtherAccount:
        return LockFault::kFolderOfAnotherAccount;
    case FolderOwnerFault::kWritableByOthers:
        return LockFault::kFolderWritableByOthers;
    }
    return LockFault::kFolderNotAFolder;
}

LockFault CheckFile(const struct stat& st) {
    if (!S_ISREG(st.st_mode))
        return LockFault::kFileNotAFile;
    // A second name is another file's: a lock must not hand anyone a handle on it.
    if (st.st_nlink != 1)
        return LockFault::kFileHasOtherNames;
    if (!OwnedByUserOrRoot(st))
        return LockFault::kFileOfAnotherAccount;
    return LockFault::kNone;
}

struct Opened {
    FileDescriptor fd;
    LockRefusal refusal;

    void Refuse(LockFault fault, const std::string& path, int error = 0) { refusal = {fault, path, error}; }
};

// Opens the folder without following a link and checks it. With create, a missing folder is
// made first (for the user alone). A missing folder is no fault when it is not to be made.
void OpenFolder(const std::string& folder, bool create, Opened& out) {
    if (folder.empty()) {
        out.Refuse(LockFault::kFolderUnusable, folder);
        return;
    }
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(folder.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT && create && (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST))
        fd = ::open(folder.c_str(), kFlags);
    const int error = errno;
    FileDescriptor held(fd);
    struct stat st {};
    if (fd < 0) {
        // A link or a file in the folder's place is refused as such.
        if ((error == ELOOP || error == ENOTDIR) && ::lstat(folder.c_str(), &st) == 0)
            out.Refuse(LockFault::kFolderNotAFolder, folder);
        else if (error != ENOENT || create)
            out.Refuse(LockFault::kFolderUnusable, folder, error);
        return;
    }
    if (::fstat(fd, &st) != 0) {
        out.Refuse(LockFault::kFolderUnusable, folder, errno);
        return;
    }
    if (const LockFault fault = CheckFolder(st); fault != LockFault::kNone) {
        out.Refuse(fault, folder);
        return;
    }
    out.fd.Reset(held.Release());
}

// Opens the lock file of `name` for reading and writing, checked before and after the open so
// that neither a link nor a FIFO, a device or another account's file is ever used (the open does
// not wait, should a FIFO be swapped in between). With create, a missing file is created
// exclusively, for the user alone; without, a missing file is no fault.
void OpenLockFile(std::string_view name, bool create, Opened& out) {
    const std::string folder = NamedMutex::Folder();
    Opened dir;
    OpenFolder(folder, create, dir);
    if (dir.fd.Get() < 0) {
        out.refusal = dir.refusal;
        return;
    }
    const std::string file = LockFileName(name);
    const std::string path = folder + "/" + file;
    constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    // Two rounds: another copy may create the file between our look and our exclusive create.
    for (int round = 0; round < 2; ++round) {
        struct stat st {};
        if (::fstatat(dir.fd.Get(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT && !create)
                return;
            if (errno != ENOENT) {
                out.Refuse(LockFault::kFileUnusable, path, errno);
                return;
            }
            const int fd = ::openat(dir.fd.Get(), file.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
            if (fd < 0 && errno == EEXIST)
                continue;
            if (fd < 0)
                out.Refuse(LockFault::kFileUnusable, path, errno);
            out.fd.Reset(fd);
            return;
        }
        if (const LockFault fault = CheckFile(st); fault != LockFault::kNone) {
            out.Refuse(fault, path);
            return;
        }
        FileDescriptor fd(::openat(dir.fd.Get(), file.c_str(), kFlags));
        if (fd.Get() < 0) {
            // ELOOP: a link put in its place after the look.
            if (errno == ELOOP)
                out.Refuse(LockFault::kFileNotAFile, path);
            else
                out.Refuse(LockFault::kFileUnusable, path, errno);
            return;
        }
        struct stat opened {};
        if (::fstat(fd.Get(), &opened) != 0) {
            out.Refuse(LockFault::kFileUnusable, path, errno);
            return;
        }
        LockFault fault = CheckFile(opened);
        if (fault == LockFault::kNone && !SameInode(opened, st))
            fault = LockFault::kFileNotAFile; // swapped between the look and the open
        if (fault != LockFault::kNone) {
            out.Refuse(fault, path);
            return;
        }
        out.fd.Reset(fd.Release());
        return;
    }
    // Created and removed again twice under our hands.
    out.Refuse(LockFault::kFileUnusable, path, EEXIST);
}

} // namespace

std::string NamedMutex::Folder() {
    {
        std::lock_guard lock(g_folderLock);
        if (!g_folderOverride.empty())
            return g_folderOverride;
    }
    if (const char* env = std::getenv("KESTROM_MUTEX_DIR"); env && *env)
        return WithoutTrailingSlashes(env);
    return AccountFolder();
}

std::string NamedMutex::AccountFolder() {
    const std::string home = HomeOfAccount();
    if (home.empty())
        return {};
    return WithoutTrailingSlashes(home) + kDefaultFolderName;
}

void NamedMutex::SetFolderForTest(std::string folder) {
    std::lock_guard lock(g_folderLock);
    g_folderOverride = std::move(folder);
}

std::unique_ptr<NamedMutex> NamedMutex::Create(std::string_view name, bool& alreadyExists,
                                               LockRefusal* refusal) {
    alreadyExists = false;
    Opened lock;
    OpenLockFile(name, true, lock);
    if (lock.fd.Get() >= 0 && ::flock(lock.fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        alreadyExists = error == EWOULDBLOCK;
        if (!alreadyExists)
            lock.Refuse(LockFault::kFileUnusable, Folder() + "/" + LockFileName(name), error);
        lock.fd.Reset(-1);
    }
    if (refusal)
        *refusal = lock.refusal;
    if (lock.fd.Get() < 0)
        return nullptr;
    return std::unique_ptr<NamedMutex>(new NamedMutex(lock.fd.Release()));
}

bool NamedMutex::OpenExisting(std::string_view name) {
    Opened lock;
    OpenLockFile(name, false, lock);
    if (lock.fd.Get() < 0)
        return false;
    // Closing also drops the lock when we just took it from a stale file.
    return ::flock(lock.fd.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

NamedMutex::~NamedMutex() {
    ::close(fd_);
}

} // namespace platform
