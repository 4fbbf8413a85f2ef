#include "platform/File.h"

#include "platform/LinkRule.h"
#include "platform/Paths.h"
#include "platform/WriteAll.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// A name beside the target that no other writer uses: the process id tells processes apart and
// the counter the saves of one process; O_EXCL settles the rest.
int CreateTemporaryBeside(const std::string& target, mode_t mode, std::string& temp) {
    static std::atomic<unsigned> counter{0};
    const auto [folder, name] = SplitNativePath(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = folder + "/." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) +
               ".tmp";
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

void SyncFolderOf(const std::string& target) {
    const int fd = ::open(SplitNativePath(target).folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd); // makes the rename itself durable; nothing to undo when it fails
        ::close(fd);
    }
}

// Fills a new temporary file beside the target, flushes it to the disk and renames it over the
// target; on any failure the temporary file goes and the target stays as it was.
template <class Fill> bool ReplaceThroughTemporary(const std::string& target, mode_t mode, Fill fill) {
    std::string temp;
    const int fd = CreateTemporaryBeside(target, mode, temp);
    if (fd < 0)
        return false;
    bool ok = fill(fd);
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        const int error = errno; // the failure's own code, for the caller
        ::unlink(temp.c_str());
        errno = error;
        return false;
    }
    SyncFolderOf(target);
    return true;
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

bool File::OpenForReading(std::string_view path, bool refuseLink) {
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
    // Without blocking, so that a FIFO or a device at the path cannot hold the open for ever;
    // only a regular file is read, and then in blocking mode again. Not through a link that
    // was put in place after the rule looked.
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return false;
    }
    // Files are read front to back in large blocks: let the kernel read further ahead.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    fd_ = fd;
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

std::optional<std::string> ReadWholeFile(std::string_view path) {
    File file;
    if (!file.OpenForReading(path))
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
            char block[1 << 16];
            for (;;) {
                const ssize_t got = ::read(in, block, sizeof block);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0)
                    return false;
                if (got == 0)
                    return ::fchmod(fd, st.st_mode & 0777) == 0;
                if (!WriteAll(fd, std::string_view(block, static_cast<size_t>(got))))
                    return false;
            }
        });
    ::close(in);
    return ok;
}

} // namespace platform
