#include "platform/NamedMutex.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::mutex g_folderLock;
std::string g_folderOverride;

std::string LockFilePath(std::string_view name) {
    std::string file;
    for (char c : name)
        file += (c == '\\' || c == '/') ? '_' : c;
    return NamedMutex::Folder() + "/" + file + ".lock";
}

} // namespace

std::string NamedMutex::Folder() {
    {
        std::lock_guard lock(g_folderLock);
        if (!g_folderOverride.empty())
            return g_folderOverride;
    }
    if (const char* env = std::getenv("KESTROM_MUTEX_DIR"); env && *env)
        return env;
    return "/tmp/kestrom-mutexes";
}

void NamedMutex::SetFolderForTest(std::string folder) {
    std::lock_guard lock(g_folderLock);
    g_folderOverride = std::move(folder);
}

std::unique_ptr<NamedMutex> NamedMutex::Create(std::string_view name, bool& alreadyExists) {
    alreadyExists = false;
    const std::string folder = Folder();
    if (::mkdir(folder.c_str(), 01777) == 0)
        ::chmod(folder.c_str(), 01777); // shared by every user, like the Global\ namespace
    const std::string path = LockFilePath(name);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    ::fchmod(fd, 0666);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        alreadyExists = errno == EWOULDBLOCK;
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<NamedMutex>(new NamedMutex(fd));
}

bool NamedMutex::OpenExisting(std::string_view name) {
    const std::string path = LockFilePath(name);
    // Full access means read and write; a lock file we may not write is a mutex we may not open.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd); // closing also drops the lock when we just took it from a stale file
    return held;
}

NamedMutex::~NamedMutex() { ::close(fd_); }

} // namespace platform
