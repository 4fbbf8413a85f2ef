// kestrom_asaccount UID GID GROUPS UMASK PROGRAM [ARGUMENT...]
//
// Started by a test as root, becomes the account and then the program: sets the further groups
// (GROUPS: ids joined by commas, or "-" for none), the group and the user, the umask (octal, or "-"
// to keep it), and executes PROGRAM (looked up on PATH). A test process has threads, and a child
// forked from it may only execute; this program is what it executes, so that changing the account
// happens in a process of one thread. Ends with 126 when the account cannot be had and 127 when
// the program cannot be executed, saying why on the standard error.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool ParseNumber(const char* text, int base, unsigned long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtoul(text, &end, base);
    return errno == 0 && end != text && *end == '\0';
}

bool ParseGroups(const char* text, std::vector<gid_t>& groups) {
    if (std::strcmp(text, "-") == 0)
        return true;
    std::vector<char> copy(text, text + std::strlen(text) + 1);
    for (char *save = nullptr, *id = strtok_r(copy.data(), ",", &save); id != nullptr;
         id = strtok_r(nullptr, ",", &save)) {
        unsigned long value = 0;
        if (!ParseNumber(id, 10, value))
            return false;
        groups.push_back(static_cast<gid_t>(value));
    }
    return true;
}

int Refuse(const char* what) {
    std::fprintf(stderr, "kestrom_asaccount: %s: %s\n", what,
                 errno != 0 ? std::strerror(errno) : "bad argument");
    return 126;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: kestrom_asaccount UID GID GROUPS UMASK PROGRAM [ARGUMENT...]\n");
        return 126;
    }
    unsigned long uid = 0;
    unsigned long gid = 0;
    unsigned long mask = 0;
    std::vector<gid_t> groups;
    if (!ParseNumber(argv[1], 10, uid) || !ParseNumber(argv[2], 10, gid) || !ParseGroups(argv[3], groups) ||
        (std::strcmp(argv[4], "-") != 0 && !ParseNumber(argv[4], 8, mask))) {
        errno = 0;
        return Refuse("the account's ids");
    }
    if (::setgroups(groups.size(), groups.data()) != 0)
        return Refuse("setgroups");
    if (::setgid(static_cast<gid_t>(gid)) != 0)
        return Refuse("setgid");
    if (::setuid(static_cast<uid_t>(uid)) != 0)
        return Refuse("setuid");
    if (uid != 0 && (::setuid(0) == 0 || ::geteuid() == 0)) {
        errno = 0;
        return Refuse("root could be had again");
    }
    if (std::strcmp(argv[4], "-") != 0)
        ::umask(static_cast<mode_t>(mask));
    ::execvp(argv[5], argv + 5);
    std::fprintf(stderr, "kestrom_asaccount: cannot execute %s: %s\n", argv[5], std::strerror(errno));
    return 127;
}
