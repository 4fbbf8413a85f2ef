// A library for LD_PRELOAD that kills its process right after a chosen call of the file system,
// so that a test can stop the program at a known point of its work without a hook in the program.
//
// It wraps the calls that move, link, remove or sync a file and that make or remove a folder. It
// stays quiet until a call names a path below KESTROM_KILL_ARM; from that call on it counts the
// successful calls of the kind KESTROM_KILL_CALL ("rename", "link", "unlink", "fsync", "mkdir",
// "rmdir") and raises SIGKILL once call number KESTROM_KILL_AT (from 1) has done its work. A call
// that fails changes nothing on disk, so a kill after it would repeat an earlier point. When
// KESTROM_KILL_TRACE names a file, every successful wrapped call from the arming on appends a
// line to it, "kind path" or "kind from -> to", so that the test can tell what the process did
// before it died: its last line is the call after which it died. Without these variables the
// library does nothing.
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum Kind { kRename, kLink, kUnlink, kFsync, kMkdir, kRmdir, kNone };

constexpr const char* kKindNames[] = {"rename", "link", "unlink", "fsync", "mkdir", "rmdir"};

struct Plan {
    const char* armPrefix = nullptr;
    size_t armLength = 0;
    Kind kind = kNone;
    long at = 0;
    const char* trace = nullptr;
};

const Plan& ThePlan() {
    static const Plan plan = [] {
        Plan p;
        p.armPrefix = std::getenv("KESTROM_KILL_ARM");
        p.armLength = p.armPrefix ? std::strlen(p.armPrefix) : 0;
        if (const char* kind = std::getenv("KESTROM_KILL_CALL"))
            for (int k = 0; k < kNone; ++k)
                if (std::strcmp(kind, kKindNames[k]) == 0)
                    p.kind = static_cast<Kind>(k);
        if (const char* at = std::getenv("KESTROM_KILL_AT"))
            p.at = std::strtol(at, nullptr, 10);
        p.trace = std::getenv("KESTROM_KILL_TRACE");
        return p;
    }();
    return plan;
}

std::atomic<bool> armed{false};
std::atomic<long> counted{0};

// A path as the process sees it: relative ones against the working folder.
void Absolute(const char* path, char (&out)[PATH_MAX]) {
    out[0] = '\0';
    if (path == nullptr)
        return;
    if (path[0] == '/' || ::getcwd(out, sizeof out) == nullptr) {
        std::snprintf(out, sizeof out, "%s", path);
        return;
    }
    const size_t used = std::strlen(out);
    std::snprintf(out + used, sizeof out - used, "/%s", path);
}

void PathOfFd(int fd, char (&out)[PATH_MAX]) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t got = ::readlink(link, out, sizeof out - 1);
    out[got > 0 ? got : 0] = '\0';
}

void Trace(Kind kind, const char* first, const char* second) {
    const Plan& plan = ThePlan();
    if (plan.trace == nullptr)
        return;
    char line[2 * PATH_MAX + 64];
    const int length = std::snprintf(line, sizeof line, "%s %s%s%s\n", kKindNames[kind], first,
                                     second[0] ? " -> " : "", second);
    const int fd = ::open(plan.trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (length > 0)
        (void)!::write(fd, line, static_cast<size_t>(length) < sizeof line ? length : sizeof line - 1);
    ::close(fd);
}

bool Arms(const char* first, const char* second) {
    const Plan& plan = ThePlan();
    if (plan.kind == kNone || plan.armPrefix == nullptr)
        return false;
    if (!armed.load() && (std::strncmp(first, plan.armPrefix, plan.armLength) == 0 ||
                          std::strncmp(second, plan.armPrefix, plan.armLength) == 0))
        armed.store(true);
    return armed.load();
}

// Around one wrapped call: traces it once it has succeeded and dies there when it is the one.
template <class Call> int Around(Kind kind, const char* first, const char* second, Call call) {
    const bool watching = Arms(first, second);
    const int result = call();
    if (!watching || result != 0)
        return result;
    Trace(kind, first, second);
    if (kind == ThePlan().kind && ++counted == ThePlan().at)
        ::raise(SIGKILL);
    return result;
}

template <class Function> Function Next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

int Unavailable() {
    errno = ENOSYS;
    return -1;
}

// A path of an *at call, absolute: a relative one lies in the folder that the descriptor holds.
void AbsoluteAt(int fd, const char* path, char (&out)[PATH_MAX]) {
    if (path == nullptr || path[0] == '/' || fd == AT_FDCWD) {
        Absolute(path, out);
        return;
    }
    PathOfFd(fd, out);
    const size_t used = std::strlen(out);
    std::snprintf(out + used, sizeof out - used, "/%s", path);
}

// The one or two paths of a call, absolute.
struct Paths {
    Paths(const char* a, const char* b = nullptr) : Paths(AT_FDCWD, a, AT_FDCWD, b) {}
    Paths(int aFd, const char* a, int bFd = AT_FDCWD, const char* b = nullptr) {
        AbsoluteAt(aFd, a, first);
        AbsoluteAt(bFd, b, second);
    }
    char first[PATH_MAX];
    char second[PATH_MAX];
};

} // namespace

// The *at forms are traced with their names taken in the folders their descriptors hold.
extern "C" {

int rename(const char* from, const char* to) {
    static const auto next = Next<int (*)(const char*, const char*)>("rename");
    const Paths p(from, to);
    return Around(kRename, p.first, p.second, [&] { return next ? next(from, to) : Unavailable(); });
}

int renameat(int fromFd, const char* from, int toFd, const char* to) {
    static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
    const Paths p(fromFd, from, toFd, to);
    return Around(kRename, p.first, p.second,
                  [&] { return next ? next(fromFd, from, toFd, to) : Unavailable(); });
}

int renameat2(int fromFd, const char* from, int toFd, const char* to, unsigned flags) {
    static const auto next = Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    const Paths p(fromFd, from, toFd, to);
    return Around(kRename, p.first, p.second,
                  [&] { return next ? next(fromFd, from, toFd, to, flags) : Unavailable(); });
}

int link(const char* from, const char* to) {
    static const auto next = Next<int (*)(const char*, const char*)>("link");
    const Paths p(from, to);
    return Around(kLink, p.first, p.second, [&] { return next ? next(from, to) : Unavailable(); });
}

int linkat(int fromFd, const char* from, int toFd, const char* to, int flags) {
    static const auto next = Next<int (*)(int, const char*, int, const char*, int)>("linkat");
    const Paths p(fromFd, from, toFd, to);
    return Around(kLink, p.first, p.second,
                  [&] { return next ? next(fromFd, from, toFd, to, flags) : Unavailable(); });
}

int unlink(const char* path) {
    static const auto next = Next<int (*)(const char*)>("unlink");
    const Paths p(path);
    return Around(kUnlink, p.first, p.second, [&] { return next ? next(path) : Unavailable(); });
}

int unlinkat(int fd, const char* path, int flags) {
    static const auto next = Next<int (*)(int, const char*, int)>("unlinkat");
    const Paths p(fd, path);
    const Kind kind = (flags & AT_REMOVEDIR) ? kRmdir : kUnlink;
    return Around(kind, p.first, p.second, [&] { return next ? next(fd, path, flags) : Unavailable(); });
}

int remove(const char* path) {
    static const auto next = Next<int (*)(const char*)>("remove");
    const Paths p(path);
    struct stat st {};
    const Kind kind = ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode) ? kRmdir : kUnlink;
    return Around(kind, p.first, p.second, [&] { return next ? next(path) : Unavailable(); });
}

int rmdir(const char* path) {
    static const auto next = Next<int (*)(const char*)>("rmdir");
    const Paths p(path);
    return Around(kRmdir, p.first, p.second, [&] { return next ? next(path) : Unavailable(); });
}

int mkdir(const char* path, mode_t mode) {
    static const auto next = Next<int (*)(const char*, mode_t)>("mkdir");
    const Paths p(path);
    return Around(kMkdir, p.first, p.second, [&] { return next ? next(path, mode) : Unavailable(); });
}

int mkdirat(int fd, const char* path, mode_t mode) {
    static const auto next = Next<int (*)(int, const char*, mode_t)>("mkdirat");
    const Paths p(fd, path);
    return Around(kMkdir, p.first, p.second, [&] { return next ? next(fd, path, mode) : Unavailable(); });
}

int fsync(int fd) {
    static const auto next = Next<int (*)(int)>("fsync");
    char path[PATH_MAX];
    PathOfFd(fd, path);
    return Around(kFsync, path, "", [&] { return next ? next(fd) : Unavailable(); });
}

int fdatasync(int fd) {
    static const auto next = Next<int (*)(int)>("fdatasync");
    char path[PATH_MAX];
    PathOfFd(fd, path);
    return Around(kFsync, path, "", [&] { return next ? next(fd) : Unavailable(); });
}

} // extern "C"
