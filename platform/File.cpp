#include "platform/File.h"

#include "platform/FileDescriptor.h"
#include "platform/FolderWalk.h"
#include "platform/LinkRule.h"
#include "platform/Paths.h"
#include "platform/SystemError.h"
#include "platform/WriteAll.h"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Replaces the target through a temporary file in its folder (HeldFolder::ReplaceFile), the
// folder held throughout so that the file is made, renamed and removed in one and the same folder.
bool ReplaceThroughTemporary(const std::string& target, mode_t mode, const std::function<bool(int)>& fill) {
    const auto [folder, name] = SplitNativePath(target);
    const HeldFolder dir(FileDescriptor(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), folder);
    return dir.IsHeld() && dir.ReplaceFile(name, mode, fill);
}

} // namespace

File::~File() {
    Close();
}

File::File(File&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

bool File::OpenForReading(std::string_view path, bool refuseLink, FileOwners owners) {
    Close();
    std::string native = ToNativePath(path);
    if (native.empty())
        return false;
    if (!refuseLink) {
        const std::optional<std::string> followed = FollowLinksByRule(native);
        if (!followed)
            return false;
        native = *followed;
    }
    // The file is judged by the folder it was found in.
    const auto [folder, name] = SplitNativePath(native);
    const FileDescriptor dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0)
        return false;
    // Without blocking, so that a FIFO or a device at the path cannot hold the open for ever;
    // only a regular file is read, and then in blocking mode again. Not through a link that
    // was put in place after the rule looked.
    FileDescriptor fd(::openat(dir.Get(), name.empty() ? "." : name.c_str(),
                               O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (fd.Get() < 0)
        return false;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK) != 0)
        return false;
    struct stat folderState {};
    if (owners == FileOwners::kTrustedWhereAnyoneWrites &&
        (::fstat(dir.Get(), &folderState) != 0 || !MayReadAsTheUsers(folderState, st))) {
        errno = kErrorFileOfAnotherAccountWhereAnyoneWrites;
        return false;
    }
    // Files are read front to back in large blocks: let the kernel read further ahead.
    ::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    fd_ = fd.Release();
    return true;
}

void File::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

std::optional<std::size_t> File::Read(void* buffer, std::size_t size) {
    if (fd_ < 0)
        return std::nullopt;
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd_, out + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

std::optional<std::string> ReadWholeFile(std::string_view path, FileOwners owners) {
    File file;
    if (!file.OpenForReading(path, false, owners))
        return std::nullopt;
    std::string content;
    char block[1 << 16];
    for (;;) {
        const auto got = file.Read(block, sizeof block);
        if (!got)
            return std::nullopt;
        if (*got == 0)
            return content;
        content.append(block, *got);
    }
}

std::FILE* CreateNewFile(std::string_view path) {
    const std::string native = ToNativePath(path);
    if (native.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    // Exclusive, so that nothing already there is opened; not following, so that a dangling
    // link is not created through; without blocking, as nothing is waited for at an open.
    const int fd =
        ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        // The system's reason for what stands there tells more than "exists".
        struct stat st {};
        if (errno == EEXIST && ::lstat(native.c_str(), &st) == 0)
            errno = S_ISDIR(st.st_mode) ? EISDIR : S_ISLNK(st.st_mode) ? ELOOP : EEXIST;
        return nullptr;
    }
    // Exactly 0600, whatever the umask took away from the owner.
    std::FILE* file = ::fchmod(fd, 0600) == 0 ? ::fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        ::unlink(native.c_str());
        errno = error;
    }
    return file;
}

bool WriteFileAtomically(std::string_view path, std::string_view bytes, FileAccess access) {
    std::string target = ToNativePath(path);
    if (target.empty() || target.back() == '/')
        return false;
    // Through a link that may be followed the file it names is replaced, and the link stays.
    const std::optional<std::string> followed = FollowLinksByRule(target);
    if (!followed)
        return false;
    struct stat st {};
    const bool exists = ::lstat(followed->c_str(), &st) == 0;
    if (exists) {
        // A link here is one put in place after the rule looked: nothing is written through it.
        if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0) {
            errno = S_ISDIR(st.st_mode) ? EISDIR : S_ISREG(st.st_mode) ? EACCES : EINVAL;
            return false;
        }
        target = *followed;
    }

    const mode_t newMode = access == FileAccess::kShared ? 0666 : 0600;
    return ReplaceThroughTemporary(target, exists ? 0600 : newMode, [&](int fd) {
        if (!WriteAll(fd, bytes))
            return false;
        if (!exists)
            return true;
        // Keeps the owner when root saves a user's file; an ordinary user cannot, but keeps the
        // group of a file shared through it where the user is one of that group (the call
        // fails otherwise, and the file has the user's group).
        if (::geteuid() == 0)
            (void)!::fchown(fd, st.st_uid, st.st_gid);
        else if (st.st_gid != ::getegid())
            (void)!::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
        const mode_t kept = st.st_mode & 07777;
        return ::fchmod(fd, access == FileAccess::kOwnerOnly ? kept & ~mode_t{077} : kept) == 0;
    });
}

bool CopyFileAtomically(std::string_view from, std::string_view to) {
    const std::string source = ToNativePath(from);
    const std::string target = ToNativePath(to);
    if (source.empty() || target.empty() || target.back() == '/')
        return false;
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st {};
    const bool ok =
        ::fstat(in, &st) == 0 && S_ISREG(st.st_mode) && ReplaceThroughTemporary(target, 0600, [&](int fd) {
            return CopyAll(in, fd) && ::fchmod(fd, st.st_mode & 0777) == 0;
        });
    ::close(in);
    return ok;
}

} // namespace platform
