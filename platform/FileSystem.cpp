#include "platform/FileSystem.h"

#include "platform/Paths.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Copies a regular file's bytes and mode; on any failure the partial copy is removed.
bool CopyFileContents(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buf[1 << 16];
    for (;;) {
        const ssize_t got = ::read(in, buf, sizeof buf);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buf + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                ok = false;
                break;
            }
            done += put;
        }
        if (!ok)
            break;
    }
    ok = ::fsync(out) == 0 && ok;
    ok = ::close(out) == 0 && ok;
    ::close(in);
    if (!ok)
        ::unlink(to.c_str());
    return ok;
}

} // namespace

CreateFolderResult CreateFolder(std::string_view path) {
    const std::string n = Native(path);
    if (n.empty())
        return CreateFolderResult::Failed;
    if (::mkdir(n.c_str(), 0777) == 0)
        return CreateFolderResult::Created;
    // As on Windows, a file of that name also counts as "already exists".
    return errno == EEXIST ? CreateFolderResult::AlreadyExists : CreateFolderResult::Failed;
}

bool MoveFileReplace(std::string_view from, std::string_view to, bool allowCopy) {
    const std::string src = Native(from);
    const std::string dst = Native(to);
    if (src.empty() || dst.empty())
        return false;
    struct stat st {};
    if (::stat(dst.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return false; // never replace a folder by a file
    if (::rename(src.c_str(), dst.c_str()) == 0)
        return true;
    if (errno != EXDEV || !allowCopy)
        return false;
    if (!CopyFileContents(src, dst))
        return false;
    return ::unlink(src.c_str()) == 0;
}

bool DeleteFile(std::string_view path) {
    const std::string n = Native(path);
    struct stat st {};
    if (n.empty() || ::lstat(n.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    return ::unlink(n.c_str()) == 0;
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
    struct stat st {};
    if (!StatOf(path, st))
        return false;
    mode_t mode = st.st_mode & 07777;
    if (attributes & kAttrReadOnly)
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        mode |= S_IWUSR;
    return ::chmod(Native(path).c_str(), mode) == 0;
}

bool PathFileExists(std::string_view path) {
    struct stat st {};
    return StatOf(path, st);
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

bool AppendToFile(std::string_view path, std::string_view bytes) {
    const std::string n = Native(path);
    if (n.empty())
        return false;
    const int fd = ::open(n.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = true;
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(put);
    }
    return ::close(fd) == 0 && ok;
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
